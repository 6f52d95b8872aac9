// The volume through the binding interface, without a mount: which object each path opens,
// the static file, the volume's figures and the objects' security answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"
#include "binding/results.h"
#include "drive/drive_naming.h"
#include "drive/playlist_file.h"
#include "drive/zorn_static.h"
#include "drive_fixture.h"
#include "scoped_mount.h"

namespace zorn {
namespace {

using testing::DriveFixture;

// The kind of object a path in a PathCase is expected to open; kNotFound means CreateFile answers
// no object and a not-found error.
enum class Opens { kRoot, kPlaylist, kTrack, kStatic, kPlaylistFile, kNotFound };

// One row of the open table. The path goes to CreateFile as it stands, with backslash separators;
// playlist indexes the catalogue snapshot and track indexes that playlist's track snapshot.
struct PathCase {
  const char* name;
  const char* path;
  Opens opens;
  int64_t playlist = -1;  // expected position, for kPlaylist and kTrack
  int64_t track = -1;     // expected position, for kTrack
};

class OpenDispatchTest : public ::testing::TestWithParam<PathCase> {};

// Names the tracks of `pl` as a list refresh does.
void Name(zornPlaylistDir& pl) {
  // The playlist lock is taken before each track's lock and is still held when NameTracks runs,
  // while each track lock is released at the end of its iteration. With track ids a, b and c the
  // artists become Aa, Ab and Ac, which gives names such as 002. Ac - T (P).mp3 that the path
  // table looks for.
  MutexLock lock(pl.mu);
  for (const auto& track : *pl.TracksSnapshot()) {
    MutexLock track_lock(track->mu);
    track->Artist = "A" + track->Id.str();
    track->Title = "T";
    track->Post = "P";
  }
  NameTracks(pl, {});
}

// Five playlists; those at positions 2 and 4 are kept, the one at 4 with three tracks.
void FillCatalogue(DriveFixture& d) {
  // Ids equal positions, so folder names read like 04. Playlist 4. The second argument is 10 for
  // positions 2 and 4 and 0 for the rest, and only the playlists given 10 are expected to open or
  // be listed. Positions 0 to 3 get no tracks.
  for (int i = 0; i < 5; ++i) {
    auto pl = d.AddPlaylist(
        std::to_string(i), i == 2 || i == 4 ? 10 : 0,
        i == 4 ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{});
    Name(*pl);
  }
}

TEST_P(OpenDispatchTest, ResolvesByWholeNames) {
  const PathCase& c = GetParam();
  DriveFixture d;
  FillCatalogue(d);
  // The snapshot is taken after filling and before the open, so its indexes match the positions
  // written in the table.
  auto playlists = d.root().Playlists.Snapshot();
  binding::FileInfo fi(c.path);
  binding::CreateResult r = d.fs().CreateFile(Context(), fi, binding::CreateData{});
  // Every case but kNotFound falls through to the error check at the end. kRoot and kPlaylist also
  // pin the status field, 3 for the root and 0 for a folder, and kStatic must be a zornStatic that
  // is not the playlist file.
  switch (c.opens) {
    case Opens::kRoot:
      EXPECT_EQ(r.file.get(), d.fs().ZornRoot.get());
      EXPECT_EQ(r.status, 3u);
      break;
    case Opens::kPlaylist:
      EXPECT_EQ(r.file.get(), (*playlists)[c.playlist].get());
      EXPECT_EQ(r.status, 0u);
      break;
    case Opens::kTrack:
      EXPECT_EQ(r.file.get(), (*(*playlists)[c.playlist]->TracksSnapshot())[c.track].get());
      break;
    case Opens::kStatic:
      ASSERT_NE(dynamic_cast<zornStatic*>(r.file.get()), nullptr);
      EXPECT_EQ(dynamic_cast<zornPlaylistFile*>(r.file.get()), nullptr);
      break;
    case Opens::kPlaylistFile:
      ASSERT_NE(dynamic_cast<zornPlaylistFile*>(r.file.get()), nullptr);
      break;
    case Opens::kNotFound:
      EXPECT_EQ(r.file, nullptr);
      EXPECT_EQ(binding::ToNtStatus(r.error), binding::STATUS_OBJECT_PATH_NOT_FOUND);
      // Returns here because a not-found answer carries an error, which the final check would
      // reject.
      return;
  }
  EXPECT_TRUE(r.error.ok()) << r.error.ToString();
}

// Names are compared whole and with letter case. A folder opens only under the exact name of a
// kept playlist at that position, a track only under the exact name held at its number in its own
// folder, and the .m3u8 file only under its own folder's name. A desktop.ini with exactly that
// case opens the static file as the last part of a path, even below folders that do not exist, as
// in the 03 and four-part rows.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenDispatchTest,
    ::testing::Values(
        PathCase{"root", "\\", Opens::kRoot},
        PathCase{"desktop_ini_in_root", "\\desktop.ini", Opens::kStatic},
        PathCase{"desktop_ini_in_folder", "\\03. Any name\\desktop.ini", Opens::kStatic},
        PathCase{"desktop_ini_letter_case_matters", "\\Desktop.ini", Opens::kNotFound},
        PathCase{"folder_by_its_name", "\\04. Playlist 4", Opens::kPlaylist, 4},
        PathCase{"folder_name_compared", "\\04. Whatever", Opens::kNotFound},
        PathCase{"folder_name_letter_case", "\\04. playlist 4", Opens::kNotFound},
        PathCase{"number_alone", "\\04", Opens::kNotFound},
        PathCase{"other_kept_folder", "\\02. Playlist 2", Opens::kPlaylist, 2},
        PathCase{"folder_not_kept", "\\01. Playlist 1", Opens::kNotFound},
        PathCase{"folder_beyond_catalogue", "\\05. Playlist 5", Opens::kNotFound},
        PathCase{"negative_number", "\\-1. X", Opens::kNotFound},
        PathCase{"track_by_its_name", "\\04. Playlist 4\\002. Ac - T (P).mp3", Opens::kTrack, 4, 2},
        PathCase{"track_number_of_another_name", "\\04. Playlist 4\\002. Ab - T (P).mp3",
                 Opens::kNotFound},
        PathCase{"track_name_under_another_number", "\\04. Playlist 4\\001. Ac - T (P).mp3",
                 Opens::kNotFound},
        PathCase{"track_beyond_list", "\\04. Playlist 4\\003. Ad - T (P).mp3", Opens::kNotFound},
        PathCase{"track_in_another_folder", "\\02. Playlist 2\\000. Aa - T (P).mp3",
                 Opens::kNotFound},
        PathCase{"track_in_unknown_folder", "\\07. X\\000. Aa - T (P).mp3", Opens::kNotFound},
        PathCase{"playlist_file", "\\04. Playlist 4\\04. Playlist 4.m3u8", Opens::kPlaylistFile},
        PathCase{"playlist_file_of_another_folder", "\\04. Playlist 4\\02. Playlist 2.m3u8",
                 Opens::kNotFound},
        PathCase{"four_parts", "\\04. Playlist 4\\000. Aa - T (P).mp3\\x", Opens::kNotFound},
        PathCase{"four_parts_desktop_ini", "\\04. W\\000. a\\desktop.ini", Opens::kStatic},
        PathCase{"unknown_name", "\\new folder", Opens::kNotFound}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// 101 playlists are added so that index 100 exists; only 10 and 100 are kept. Position 100 is
// written with three digits and position 10 with two, and the space after the dot is part of the
// name, so without it nothing opens.
TEST(OpenDispatchTest, PositionsFromOneHundredOpenToo) {
  DriveFixture d;
  for (int i = 0; i < 101; ++i) d.AddPlaylist(std::to_string(i), i == 10 || i == 100 ? 10 : 0, {});
  auto playlists = d.root().Playlists.Snapshot();
  binding::FileInfo wide("\\100. Playlist 100");
  EXPECT_EQ(d.fs().CreateFile(Context(), wide, {}).file.get(), (*playlists)[100].get());
  binding::FileInfo narrow("\\10. Playlist 10");
  EXPECT_EQ(d.fs().CreateFile(Context(), narrow, {}).file.get(), (*playlists)[10].get());
  binding::FileInfo noSpace("\\100.Playlist 100");
  EXPECT_EQ(d.fs().CreateFile(Context(), noSpace, {}).file, nullptr);
}

// With FILE_OPEN_IF on a folder that already exists, CreateAnswer turns the disposition and the
// open result into a name-collision status.
TEST(OpenDispatchTest, CollisionAnswerForOpenIfOnAnExistingName) {
  DriveFixture d;
  FillCatalogue(d);
  binding::FileInfo fi("\\04. Playlist 4");
  binding::CreateData data;
  data.CreateDisposition = binding::FILE_OPEN_IF;
  auto r = d.fs().CreateFile(Context(), fi, data);
  EXPECT_EQ(binding::CreateAnswer(data, r), binding::STATUS_OBJECT_NAME_COLLISION);
}

TEST(StaticFileTest, ReadsAtOffsetsAndDescribesItself) {
  // The text is 41 bytes and starts with an 11-character section header, so a read at offset 11
  // returns the remaining 41 - 11 = 30 bytes, starting at the newline after the header. Reads at
  // or past the end, at 41 and 60, return no bytes and an end-of-file status. The 100-byte buffer
  // is larger than the whole text, so a read comes back short only at the end.
  zornStatic ini{std::string(zornStatic::kDesktopIni)};
  binding::FileInfo fi("\\desktop.ini");
  char buf[100];
  struct Case {
    int64_t offset;
    size_t bytes;
    bool eof;
  };
  for (Case c : {Case{0, 41, false}, Case{11, 30, false}, Case{41, 0, true}, Case{60, 0, true}}) {
    auto r = ini.ReadFile(Context(), fi, buf, c.offset);
    EXPECT_EQ(r.bytes, c.bytes) << c.offset;
    EXPECT_EQ(binding::IsEndOfFile(r.status), c.eof) << c.offset;
    if (c.offset == 11) {
      EXPECT_EQ(std::string(buf, r.bytes), "\nMode=\nVid=\nFolderType=Generic");
    }
  }
  // The static file's size matches its text, its attributes and last-write time are fixed values,
  // and a write is refused with access denied.
  auto st = ini.GetFileInformation(Context(), fi);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->FileSize, 41);
  EXPECT_EQ(st->FileAttributes, 129u);
  EXPECT_EQ(json::FormatTime(*st->LastWrite), "2018-10-20T20:50:38Z");
  EXPECT_EQ(
      binding::ToNtStatus(ini.WriteFile(Context(), fi, std::span<const char>("x", 1), 0).status),
      binding::STATUS_ACCESS_DENIED);
}

// The tmpfs has a fixed size of 4096 KiB, which gives a known total of 4096 × 1024 = 4,194,304
// bytes. With no tracks, the drive's total equals the disk's free bytes.
TEST(VolumeTest, FreeSpaceIsTheCacheDisksAndTotalAddsTheKeptTracks) {
  DriveFixture d;
  // The storage folder on a file system of its own, so no other writer moves its figures.
  auto disk = testing::SmallTmpfs(d.storage(), 4096);
  if (!disk->ok()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk->error;
  auto room = platform::DiskSpaceOf(d.storage());
  ASSERT_TRUE(room.ok()) << room.status().ToString();
  EXPECT_EQ(room->total, 4096u * 1024);
  auto free0 = d.fs().GetDiskFreeSpace(Context());
  ASSERT_TRUE(free0.ok());
  EXPECT_EQ(free0->TotalNumberOfBytes, room->free);
  EXPECT_EQ(free0->FreeBytesAvailable, room->available);
  EXPECT_EQ(free0->TotalNumberOfFreeBytes, room->free);
  auto kept = d.AddPlaylist("1", 10, {"a", "b"});
  auto notKept = d.AddPlaylist("2", 0, {"c"});
  (*kept->TracksSnapshot())[0]->HeadSize = 1000;
  (*kept->TracksSnapshot())[1]->HeadSize = 2005;
  (*notKept->TracksSnapshot())[0]->HeadSize = 5000;
  // Only kept playlists add to the total: the HeadSizes 1000 + 2005 = 3005 bytes count, and the
  // 5000 of the playlist added with 0 do not. Free and available stay the disk's own figures.
  auto space = d.fs().GetDiskFreeSpace(Context());
  EXPECT_EQ(space->TotalNumberOfBytes, 3005u + room->free);
  EXPECT_EQ(space->FreeBytesAvailable, room->available);
  EXPECT_EQ(space->TotalNumberOfFreeBytes, room->free);
  // A file written to the cache's disk takes its room from the drive's free space.
  testing::WriteFile(d.storage() + "/filler", std::string(256 * 1024, 'x'));
  // Writing 256 KiB lowers available by 256 × 1024 = 262,144 bytes, which shows that the disk
  // figures are read again on this call.
  auto after = d.fs().GetDiskFreeSpace(Context());
  EXPECT_EQ(after->FreeBytesAvailable, room->available - 256 * 1024);
}

TEST(VolumeTest, FreeSpaceOfAMissingStorageFolderIsNone) {
  DriveFixture d;
  auto kept = d.AddPlaylist("1", 10, {"a"});
  (*kept->TracksSnapshot())[0]->HeadSize = 1000;
  // With the storage folder gone, the disk query fails. The call still succeeds: it answers the
  // kept track's 1000 bytes as the total and zero free, and it writes the failure to the log.
  ASSERT_EQ(::rmdir(d.storage().c_str()), 0);
  auto space = d.fs().GetDiskFreeSpace(Context());
  ASSERT_TRUE(space.ok());
  EXPECT_EQ(space->TotalNumberOfBytes, 1000u);
  EXPECT_EQ(space->FreeBytesAvailable, 0u);
  EXPECT_EQ(space->TotalNumberOfFreeBytes, 0u);
  EXPECT_NE(d.LogText().find("free space: "), std::string::npos);
  ::mkdir(d.storage().c_str(), 0700);
}

// The volume name and the file system name are fixed strings. MoveFile on a kept folder is refused
// with access denied.
TEST(VolumeTest, VolumeIsDescribedAndRenamesRefused) {
  DriveFixture d;
  auto kept = d.AddPlaylist("1", 10, {"a", "b"});
  auto vol = d.fs().GetVolumeInformation(Context());
  EXPECT_EQ(vol->VolumeName, "zornet.test");
  EXPECT_EQ(vol->FileSystemName, "fat32");
  binding::FileInfo fi("\\01. x");
  EXPECT_EQ(binding::ToNtStatus(d.fs().MoveFile(Context(), kept, fi, "\\02. y", false)),
            binding::STATUS_ACCESS_DENIED);
}

// The objects are called directly, not opened through CreateFile. A track answers the process's
// own user and group and a DACL of one entry with a fixed mask. Asking only for the owner leaves
// Group and Dacl unset, so the answer follows the requested flags. A folder succeeds but answers
// no owner or DACL, and the root refuses.
TEST(SecurityTest, TracksGrantTheUserFullAccessFoldersAnswerEmptyRootRefuses) {
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {"a"});
  auto track = (*pl->TracksSnapshot())[0];
  binding::FileInfo fi("\\00. x\\000. a.mp3");
  const uint32_t all = binding::OWNER_SECURITY_INFORMATION | binding::GROUP_SECURITY_INFORMATION |
                       binding::DACL_SECURITY_INFORMATION;
  binding::SecurityDescriptor sd;
  ASSERT_TRUE(track->GetFileSecurity(Context(), fi, all, sd).ok());
  EXPECT_EQ(sd.Owner, platform::ProcessIdentity().userSid);
  EXPECT_EQ(sd.Group, platform::ProcessIdentity().groupSid);
  ASSERT_TRUE(sd.Dacl.has_value());
  ASSERT_EQ(sd.Dacl->size(), 1u);
  EXPECT_EQ((*sd.Dacl)[0].Mask, 0x1F01FFu);
  binding::SecurityDescriptor ownerOnly;
  ASSERT_TRUE(
      track->GetFileSecurity(Context(), fi, binding::OWNER_SECURITY_INFORMATION, ownerOnly).ok());
  EXPECT_FALSE(ownerOnly.Group.has_value());
  EXPECT_FALSE(ownerOnly.Dacl.has_value());

  binding::SecurityDescriptor folderSd;
  EXPECT_TRUE(pl->GetFileSecurity(Context(), fi, all, folderSd).ok());
  EXPECT_FALSE(folderSd.Owner.has_value());
  EXPECT_FALSE(folderSd.Dacl.has_value());
  binding::SecurityDescriptor rootSd;
  EXPECT_EQ(binding::ToNtStatus(d.root().GetFileSecurity(Context(), fi, all, rootSd)),
            binding::STATUS_ACCESS_DENIED);
}

// Playlist b is not kept, so it is left out, and c keeps its catalogue position 02 instead of
// being renumbered. Folder entries carry a fixed size, attributes and serial number.
TEST(ListingTest, RootListsKeptPlaylistsByCataloguePosition) {
  DriveFixture d;
  d.AddPlaylist("a", 10, {});
  d.AddPlaylist("b", 0, {});
  d.AddPlaylist("c", 10, {});
  std::vector<binding::NamedStat> entries;
  binding::FileInfo fi("\\");
  ASSERT_TRUE(d.root()
                  .FindFiles(Context(), fi, "*",
                             [&](const binding::NamedStat& e) {
                               entries.push_back(e);
                               return Status::Ok();
                             })
                  .ok());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "00. Playlist a");
  EXPECT_EQ(entries[1].Name, "02. Playlist c");
  EXPECT_EQ(entries[0].Stat.FileSize, 4096);
  EXPECT_EQ(entries[0].Stat.FileAttributes, 17u);
  EXPECT_EQ(entries[0].Stat.VolumeSerialNumber, 123u);
}

TEST(ListingTest, PlaylistListsNamedTracksWithWholeSizesAndDates) {
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {"t0", "t1", "t2"});
  auto tracks = pl->TracksSnapshot();
  (*tracks)[0]->Filename = "000. a - b (c).mp3";
  (*tracks)[1]->Filename = "001. hidden.mp3";
  (*tracks)[1]->Sizebyte = 0;
  (*tracks)[2]->Filename = "002. no date.mp3";
  (*tracks)[2]->AddDate = "";
  // Part of t0 is in the cache; its transfer announced 1200 bytes.
  testing::WriteFile(d.storage() + "/t0", std::string(700, 'x'));
  (*tracks)[0]->HeadSize = 1200;
  // t1 has Sizebyte 0 and is not listed, so the entries hold t0, t2 and then the playlist file.
  std::vector<binding::NamedStat> entries;
  binding::FileInfo fi("\\00. x");
  ASSERT_TRUE(pl->FindFiles(Context(), fi, "*", [&](const binding::NamedStat& e) {
                  entries.push_back(e);
                  return Status::Ok();
                }).ok());
  ASSERT_EQ(entries.size(), 3u);  // two tracks, then the folder's playlist file
  EXPECT_EQ(entries[2].Name, "00. Playlist 1.m3u8");
  EXPECT_EQ(entries[0].Name, "000. a - b (c).mp3");
  // The whole size from the start: the announced one, or the listed one before it.
  EXPECT_EQ(entries[0].Stat.FileSize, 1200);
  // No HeadSize is set for t2 in this test, so its 1000 is the size its listing carries.
  EXPECT_EQ(entries[1].Stat.FileSize, 1000);
  EXPECT_EQ(json::FormatTime(*entries[0].Stat.Creation), "2019-03-01T12:00:00Z");
  // An empty AddDate leaves the creation time unset; the listing still succeeds.
  EXPECT_EQ(entries[1].Name, "002. no date.mp3");
  EXPECT_FALSE(entries[1].Stat.Creation.has_value());
  // An opened track with a bad date answers its information without times, as listed.
  auto opened = (*tracks)[2]->GetFileInformation(Context(), fi);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->Creation.has_value());
  // The cache file growing changes nothing of what is shown.
  testing::WriteFile(d.storage() + "/t0", std::string(900, 'x'));
  // t0's size stays at its HeadSize of 1200 although the cache file now holds 900 bytes, so the
  // size is not taken from the cache file.
  EXPECT_EQ((*tracks)[0]->GetFileInformation(Context(), fi)->FileSize, 1200);
}

struct AddDateCase {
  const char* name;
  const char* addDate;
  // A null time means the case expects Creation and LastWrite both to be absent.
  const char* time;  // the times answered, or null for none
};

void PrintTo(const AddDateCase& c, std::ostream* os) {
  *os << c.name;
}

class AddDateTest : public ::testing::TestWithParam<AddDateCase> {};

// Whatever its add date, an opened track answers its information and reads; only a real
// date of the listed form gives it times.
TEST_P(AddDateTest, TrackOpensAndReadsWithTimesOnlyForARealDate) {
  // Sizebyte is 8 and the cache file holds the same 8 bytes, so the read at offset 0 fills the
  // whole buffer whatever the date.
  const AddDateCase& c = GetParam();
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {"t0"});
  auto track = pl->TracksSnapshot()->at(0);
  track->AddDate = c.addDate;
  track->Filename = "000. a - b (c).mp3";
  track->Sizebyte = 8;
  testing::WriteFile(d.storage() + "/t0", "ABCDEFGH");
  binding::FileInfo fi("\\00. Playlist 1\\000. a - b (c).mp3");
  auto info = track->GetFileInformation(Context(), fi);
  ASSERT_TRUE(info.ok()) << info.status().ToString();
  EXPECT_EQ(info->FileSize, 8);
  std::vector<binding::NamedStat> listed;
  ASSERT_TRUE(pl->FindFiles(Context(), fi, "*", [&](const binding::NamedStat& e) {
                  listed.push_back(e);
                  return Status::Ok();
                }).ok());
  // The playlist file is listed after the tracks, so listed[0] is the track.
  ASSERT_EQ(listed.size(), 2u);  // the track and the folder's playlist file
  if (c.time) {
    ASSERT_TRUE(info->Creation.has_value());
    EXPECT_EQ(json::FormatTime(*info->Creation), c.time);
    // The one accepted date serves as both the creation time and the last-write time, and the
    // listing carries the same time as the opened track.
    EXPECT_EQ(info->LastWrite, info->Creation);
    EXPECT_EQ(listed[0].Stat.Creation, info->Creation);
  } else {
    EXPECT_FALSE(info->Creation.has_value());
    EXPECT_FALSE(info->LastWrite.has_value());
    EXPECT_FALSE(listed[0].Stat.Creation.has_value());
  }
  char buf[8];
  binding::IoResult r = track->ReadFile(Context(), fi, buf, 0);
  ASSERT_TRUE(r.status.ok()) << r.status.ToString();
  EXPECT_EQ(std::string(buf, r.bytes), "ABCDEFGH");
}

// Only a date of the form YYYY-MM-DD HH:MM:SS that names a real calendar day gives times. All
// zeros, a fractional second, the 30th of February, the 29th in a common year, the 31st of April
// and month 13 all give none.
INSTANTIATE_TEST_SUITE_P(
    Dates, AddDateTest,
    ::testing::Values(AddDateCase{"listed_form", "2019-03-01 12:00:00", "2019-03-01T12:00:00Z"},
                      AddDateCase{"leap_day", "2020-02-29 23:59:59", "2020-02-29T23:59:59Z"},
                      AddDateCase{"missing", "", nullptr},
                      AddDateCase{"all_zeros", "0000-00-00 00:00:00", nullptr},
                      AddDateCase{"fraction_of_a_second", "2019-03-01 12:00:00.5", nullptr},
                      AddDateCase{"february_30", "2019-02-30 12:00:00", nullptr},
                      AddDateCase{"february_29_of_a_common_year", "2019-02-29 12:00:00", nullptr},
                      AddDateCase{"april_31", "2019-04-31 12:00:00", nullptr},
                      AddDateCase{"month_13", "2019-13-01 12:00:00", nullptr}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zorn
