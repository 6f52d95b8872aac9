/*
 * Checks the plain conversions between the drive's file data and POSIX forms: stat and statvfs
 * records, timespecs, open flags into create data, and modes into attributes. It also checks the
 * inode table that maps inode numbers to drive paths, and the name helpers used for listings. Each
 * test calls the functions directly on hand-built values, with no mount.
 */
#include "binding/fuse/posix_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "binding/fuse/inode_table.h"

namespace zorn::binding {
namespace {

// Builds a FileTime from a count of seconds, to keep the time values in these tests short.
FileTime At(int64_t seconds) {
  return FileTime(std::chrono::seconds(seconds));
}

TEST(ToPosixStatTest, ModesFollowTheAttributes) {
  struct Case {
    uint32_t attributes;
    mode_t mode;
  };
  // Folders get 0555 whether or not READONLY is set. Files get 0444 with READONLY and 0644
  // otherwise, attributes 0 included. The other arguments are the inode, uid and gid, as the next
  // test shows.
  const Case cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, S_IFDIR | 0555},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, S_IFDIR | 0555},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL, S_IFREG | 0444},
      {FILE_ATTRIBUTE_NORMAL, S_IFREG | 0644},
      {0, S_IFREG | 0644},
  };
  for (const auto& c : cases) {
    Stat s;
    s.FileAttributes = c.attributes;
    EXPECT_EQ(ToPosixStat(s, 7, 1000, 100).st_mode, c.mode) << c.attributes;
  }
}

TEST(ToPosixStatTest, SizeOwnerLinksAndInode) {
  Stat s;
  s.FileSize = 700;
  s.FileAttributes = FILE_ATTRIBUTE_READONLY;
  struct stat st = ToPosixStat(s, 42, 1000, 100);
  EXPECT_EQ(st.st_size, 700);
  // 700 bytes need two 512-byte blocks, so st_blocks is 2.
  EXPECT_EQ(st.st_blocks, 2);
  EXPECT_EQ(st.st_ino, 42u);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_nlink, 1u);  // 0 links count as 1
  s.NumberOfLinks = 3;
  EXPECT_EQ(ToPosixStat(s, 42, 1000, 100).st_nlink, 3u);
}

// With all three times set, atime and mtime take LastAccess and LastWrite. With only Creation set,
// both fall back to it, and with no time at all mtime is 0.
TEST(ToPosixStatTest, MissingTimesFallBackToKnownOnes) {
  Stat all;
  all.Creation = At(100);
  all.LastAccess = At(200);
  all.LastWrite = At(300);
  struct stat st = ToPosixStat(all, 1, 0, 0);
  EXPECT_EQ(st.st_atim.tv_sec, 200);
  EXPECT_EQ(st.st_mtim.tv_sec, 300);

  Stat creation_only;  // the folders: only a creation time
  creation_only.Creation = At(1551441600);
  st = ToPosixStat(creation_only, 1, 0, 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1551441600);
  EXPECT_EQ(st.st_atim.tv_sec, 1551441600);

  st = ToPosixStat(Stat{}, 1, 0, 0);  // no time at all
  EXPECT_EQ(st.st_mtim.tv_sec, 0);
}

TEST(TimespecTest, RoundTripsBeforeAndAfterTheEpoch) {
  // The negative case checks that tv_nsec stays in [0, 1e9). That forces -1.5 s to become tv_sec
  // -2 with tv_nsec 500000000, not a negative nanosecond part, and the round trip must still give
  // back the same time.
  for (int64_t ns : {int64_t{0}, int64_t{1'500'000'001}, int64_t{-1'500'000'000}}) {
    FileTime t{std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(ns))};
    timespec ts = ToTimespec(t);
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_LT(ts.tv_nsec, 1'000'000'000);
    EXPECT_EQ(FromTimespec(ts), t) << ns;
  }
}

TEST(ToStatvfsTest, ExactByteFigures) {
  // A total of 3005 bytes must come out exact, so the fragment size has to divide it. The name
  // limit defaults to 255, and a volume's MaximumComponentLength replaces it.
  FreeSpace space{300, 3005, 300};
  struct statvfs sv = ToStatvfs(space, VolumeInformation{});
  EXPECT_EQ(sv.f_blocks * sv.f_frsize, 3005u);
  EXPECT_EQ(sv.f_bavail * sv.f_frsize, 300u);
  EXPECT_EQ(sv.f_bfree * sv.f_frsize, 300u);
  EXPECT_EQ(sv.f_namemax, 255u);
  VolumeInformation limited;
  limited.MaximumComponentLength = 64;
  EXPECT_EQ(ToStatvfs(space, limited).f_namemax, 64u);
}

TEST(OpenFlagsTest, AccessFollowsTheOpenMode) {
  // O_RDONLY gives read access without write, and O_WRONLY gives write without read.
  // O_RDWR|O_APPEND gives read, write and append, and the disposition passes through unchanged.
  EXPECT_TRUE(OpenFlagsToCreateData(O_RDONLY, FILE_OPEN, 0).DesiredAccess & GENERIC_READ);
  EXPECT_FALSE(OpenFlagsToCreateData(O_RDONLY, FILE_OPEN, 0).DesiredAccess & GENERIC_WRITE);
  EXPECT_TRUE(OpenFlagsToCreateData(O_WRONLY, FILE_OPEN, 0).DesiredAccess & GENERIC_WRITE);
  EXPECT_FALSE(OpenFlagsToCreateData(O_WRONLY, FILE_OPEN, 0).DesiredAccess & GENERIC_READ);
  const CreateData rw = OpenFlagsToCreateData(O_RDWR | O_APPEND, FILE_OPEN_IF, 0);
  EXPECT_EQ(rw.DesiredAccess & (GENERIC_READ | GENERIC_WRITE | FILE_APPEND_DATA),
            GENERIC_READ | GENERIC_WRITE | FILE_APPEND_DATA);
  EXPECT_EQ(rw.CreateDisposition, FILE_OPEN_IF);
}

TEST(AttributesForModeTest, WriteBitsDecideReadOnly) {
  // 0444 turns NORMAL into READONLY and 0644 turns READONLY into NORMAL, while a writable folder
  // keeps DIRECTORY alone, without NORMAL.
  EXPECT_EQ(AttributesForMode(FILE_ATTRIBUTE_NORMAL, 0444), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(AttributesForMode(FILE_ATTRIBUTE_READONLY, 0644), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(AttributesForMode(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0755),
            FILE_ATTRIBUTE_DIRECTORY);
}

TEST(InodeTableTest, RemembersUntilForgottenAndNeverReusesNumbers) {
  // Remember counts lookups. The two Remember calls for "\\01. Mix" need two Forget(a, 1) calls
  // before the entry goes, and the path then gets a new number. The root survives any Forget.
  InodeTable table;
  EXPECT_EQ(table.PathOf(InodeTable::kRoot), "\\");
  const uint64_t a = table.Remember("\\01. Mix");
  EXPECT_EQ(table.Remember("\\01. Mix"), a);  // a second lookup, same inode
  EXPECT_EQ(table.Find("\\01. Mix"), a);
  table.Forget(a, 1);
  EXPECT_EQ(table.PathOf(a), "\\01. Mix");
  table.Forget(a, 1);
  EXPECT_FALSE(table.PathOf(a).has_value());
  EXPECT_EQ(table.Find("\\01. Mix"), 0u);
  EXPECT_NE(table.Remember("\\01. Mix"), a);
  table.Forget(InodeTable::kRoot, 100);
  EXPECT_EQ(table.PathOf(InodeTable::kRoot), "\\");
}

TEST(InodeTableTest, RenameMovesThePathAndEverythingBelowIt) {
  InodeTable table;
  const uint64_t folder = table.Remember("\\a");
  const uint64_t file = table.Remember("\\a\\x");
  const uint64_t other = table.Remember("\\ab");
  // Renaming "\\a" moves "\\a\\x" with it but leaves "\\ab", so the match is on whole path
  // components, not on a string prefix.
  table.Rename("\\a", "\\b");
  EXPECT_EQ(table.PathOf(folder), "\\b");
  EXPECT_EQ(table.PathOf(file), "\\b\\x");
  EXPECT_EQ(table.PathOf(other), "\\ab");
}

TEST(NamesTest, ChildPathsAndShowableNames) {
  // ChildPath joins with a single backslash and adds none after the root. IsRequestableName
  // rejects empty names and names with a backslash. ListingName swaps "/" for U+2215 and "\\" for
  // U+29F5, and turns ".." into an empty name.
  EXPECT_EQ(ChildPath("\\", "01. Mix"), "\\01. Mix");
  EXPECT_EQ(ChildPath("\\01. Mix", "001. A.mp3"), "\\01. Mix\\001. A.mp3");
  EXPECT_TRUE(IsRequestableName("01. Mix"));
  EXPECT_FALSE(IsRequestableName("a\\b"));
  EXPECT_FALSE(IsRequestableName(""));
  EXPECT_EQ(ListingName("03. AC/DC"), "03. AC\u2215DC");
  EXPECT_EQ(ListingName("03. AC\\DC"), "03. AC\u29F5DC");
  EXPECT_EQ(ListingName(".."), "");
}

TEST(NamesTest, OverlongNamesAreShortenedBeforeTheExtension) {
  // The name is 5 + 300 + 4 = 309 bytes, and it is cut to exactly kMaxNameBytes while keeping the
  // number prefix and ".mp3".
  const std::string ascii = "001. " + std::string(300, 'a') + ".mp3";
  const std::string shown = ListingName(ascii);
  EXPECT_EQ(shown.size(), kMaxNameBytes);
  EXPECT_EQ(shown.substr(0, 5), "001. ");
  EXPECT_EQ(shown.substr(shown.size() - 4), ".mp3");

  // Two-byte letters: the cut never splits one.
  std::string cyrillic = "002. ";
  // Each letter is two bytes in UTF-8. The body lies between the 5-byte prefix and the 4-byte
  // extension (9 bytes together), so an even body length starting and ending on a whole letter
  // shows that no letter was split.
  for (int i = 0; i < 200; ++i) cyrillic += "\u0436";
  cyrillic += ".mp3";
  const std::string cut = ListingName(cyrillic);
  EXPECT_LE(cut.size(), kMaxNameBytes);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".mp3");
  const std::string body = cut.substr(5, cut.size() - 9);
  EXPECT_EQ(body.size() % 2, 0u);
  EXPECT_EQ(body.substr(0, 2), "\u0436");
  EXPECT_EQ(body.substr(body.size() - 2), "\u0436");

  EXPECT_EQ(ListingName("003. short.mp3"), "003. short.mp3");
}

}  // namespace
}  // namespace zorn::binding
