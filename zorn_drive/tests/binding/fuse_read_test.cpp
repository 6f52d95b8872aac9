// Reading the drive through a real mount: listings, attributes, reads, volume figures and
// the open/operation/close sequence each request makes.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "binding/fuse/inode_table.h"
#include "mount_fixture.h"

namespace zorn::binding::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Owns a directory stream: nothing of a test may stay open on the mount when it ends.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Owns a memory map of a file on the mount.
class Mapping {
 public:
  Mapping(void* at, size_t size) : at_(at), size_(size) {}
  ~Mapping() {
    if (at_ != MAP_FAILED) munmap(at_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return at_ != MAP_FAILED; }
  const char* bytes() const { return static_cast<const char*>(at_); }

 private:
  void* at_;
  size_t size_;
};

std::vector<std::string> List(const std::string& path) {
  std::vector<std::string> names;
  UniqueDir dir(opendir(path.c_str()));
  if (!dir) {
    ADD_FAILURE() << "opendir " << path << ": " << std::strerror(errno);
    return names;
  }
  while (dirent* entry = readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

class FuseReadTest : public MountedDriveTest {};

TEST_F(FuseReadTest, ListsFoldersAndFilesWithShowableNames) {
  EXPECT_THAT(List(P("")), UnorderedElementsAre(".", "..", "01. Mix", "02. AC\u2215DC", "notes.txt",
                                                "desktop.ini"));
  EXPECT_THAT(List(P("01. Mix")), UnorderedElementsAre(".", "..", "001. A.mp3", "002. B.mp3"));
  // The shown look-alike name opens the folder.
  struct stat st {};
  ASSERT_EQ(stat(P("02. AC\u2215DC").c_str(), &st), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(FuseReadTest, OverlongNamesAreListedShortAndOpen) {
  const std::string name = "003. " + std::string(300, 'n') + ".mp3";
  drive_->AddFile("\\01. Mix\\" + name, "long");
  std::string shown;
  for (const auto& entry : List(P("01. Mix"))) {
    if (entry.rfind("003. ", 0) == 0) shown = entry;
  }
  ASSERT_EQ(shown.size(), kMaxNameBytes);
  struct stat st {};
  ASSERT_EQ(stat(P("01. Mix/" + shown).c_str(), &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 4);
}

TEST_F(FuseReadTest, StatShowsModesSizesTimesAndOwner) {
  struct Case {
    std::string path;
    mode_t mode;
    off_t size;
  };
  const Case cases[] = {
      {"", S_IFDIR | 0555, 0},
      {"01. Mix", S_IFDIR | 0555, 0},
      {"01. Mix/001. A.mp3", S_IFREG | 0444, static_cast<off_t>(kTrackSize)},
      {"01. Mix/002. B.mp3", S_IFREG | 0444, 700},
      {"notes.txt", S_IFREG | 0644, 5},
      {"desktop.ini", S_IFREG | 0444, 41},
  };
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(P(c.path).c_str(), &st), 0) << c.path << ": " << std::strerror(errno);
    EXPECT_EQ(st.st_mode, c.mode) << c.path;
    EXPECT_EQ(st.st_size, c.size) << c.path;
    EXPECT_EQ(st.st_uid, getuid()) << c.path;
    EXPECT_EQ(st.st_gid, getgid()) << c.path;
    EXPECT_EQ(st.st_nlink, 1u) << c.path;
  }
  struct stat track {};
  ASSERT_EQ(stat(P("01. Mix/001. A.mp3").c_str(), &track), 0);
  EXPECT_EQ(track.st_mtime, 1551441600);  // 2019-03-01 12:00:00 UTC
  EXPECT_EQ(track.st_atime, 1551441600);
}

TEST_F(FuseReadTest, UnknownNamesAreNotFound) {
  struct stat st {};
  for (const char* name : {"03. Nothing", "01. Mix/009. C.mp3", "notes.txt/x", "a\\b"}) {
    errno = 0;
    EXPECT_EQ(stat(P(name).c_str(), &st), -1) << name;
    EXPECT_TRUE(errno == ENOENT || errno == ENOTDIR) << name << ": " << std::strerror(errno);
  }
  // A name with the drive's separator never reaches the objects as two parts.
  for (const auto& call : drive_->Calls()) EXPECT_EQ(call.find("a\\b"), std::string::npos) << call;
}

TEST_F(FuseReadTest, EachReadReachesReadFileWithTheSizeAsked) {
  UniqueFd fd(open(P("01. Mix/001. A.mp3").c_str(), O_RDONLY));
  ASSERT_TRUE(fd) << std::strerror(errno);
  struct Case {
    off_t offset;
    size_t size;
    size_t want;
  };
  const Case cases[] = {
      {0, 1, 1},
      {0, 4096, 4096},
      {12345, 65536, 65536},
      {0, 1 << 20, 1 << 20},  // the largest request the kernel passes whole
      {1, (1 << 20) - 4096, (1 << 20) - 4096},
      {4096 * 3 + 17, 200000, 200000},
      {static_cast<off_t>(kTrackSize) - 10, 4096, 10},  // the last bytes
      {static_cast<off_t>(kTrackSize), 4096, 0},        // at the end
      {static_cast<off_t>(kTrackSize) + 5000, 100, 0},  // past the end
  };
  for (const auto& c : cases) {
    const size_t before = drive_->ReadSizes().size();
    // Page-aligned, as a buffer that straddles one more page than it needs is split by
    // the kernel at the page boundary.
    std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::aligned_alloc(4096, (c.size + 4095) / 4096 * 4096)), &std::free);
    const ssize_t n = pread(fd.get(), buffer.get(), c.size, c.offset);
    ASSERT_EQ(n, static_cast<ssize_t>(c.want))
        << "offset " << c.offset << ": " << std::strerror(errno);
    for (size_t i = 0; i < c.want; ++i) {
      ASSERT_EQ(buffer.get()[i], TrackByte(c.offset + i)) << "offset " << c.offset + i;
    }
    const auto sizes = drive_->ReadSizes();
    // One read(), one ReadFile with exactly the size asked.
    ASSERT_EQ(sizes.size(), before + 1)
        << "offset " << c.offset << " sizes " << ::testing::PrintToString(sizes);
    EXPECT_EQ(sizes.back(), c.size) << "offset " << c.offset;
  }
  // The request's context ends with the request (just after its reply).
  EXPECT_TRUE(Eventually([&] { return drive_->LastReadContextDone(); }));
}

TEST_F(FuseReadTest, RepeatedReadsAreNotServedFromACache) {
  for (int round = 0; round < 2; ++round) {
    std::ifstream in(P("desktop.ini"), std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, kDesktopIni);
  }
  // Each stream reads the data and then finds the end: two reads per round at least.
  EXPECT_GE(drive_->Count("ReadFile"), 4);
}

TEST_F(FuseReadTest, VolumeFiguresReachStatfs) {
  FreeSpace figures;
  figures.TotalNumberOfBytes = 3005;
  figures.TotalNumberOfFreeBytes = 300;
  figures.FreeBytesAvailable = 300;
  drive_->SetSpace(figures);
  struct statvfs sv {};
  ASSERT_EQ(statvfs(P("").c_str(), &sv), 0) << std::strerror(errno);
  EXPECT_EQ(sv.f_blocks * sv.f_frsize, 3005u);
  EXPECT_EQ(sv.f_bfree * sv.f_frsize, 300u);
  EXPECT_EQ(sv.f_bavail * sv.f_frsize, 300u);
  EXPECT_EQ(sv.f_namemax, 255u);

  // The volume label and file-system name show in the mount table.
  std::ifstream mounts("/proc/self/mounts");
  std::string source, target, type, line;
  bool found = false;
  while (mounts >> source >> target >> type && std::getline(mounts, line)) {
    if (target == mount_point_) {
      found = true;
      EXPECT_EQ(source, "test.example");
      EXPECT_EQ(type, "fuse.fat32");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(FuseReadTest, EveryRequestIsAnOpenOperationCloseSequence) {
  struct stat st {};
  ASSERT_EQ(stat(P("notes.txt").c_str(), &st), 0);
  // A name lookup: open, ask, clean up, close.
  EXPECT_THAT(drive_->Calls(),
              ::testing::IsSupersetOf({"CreateFile \\notes.txt", "GetFileInformation \\notes.txt",
                                       "Cleanup \\notes.txt", "CloseFile \\notes.txt"}));
  const int created_before = drive_->Count("CreateFile");
  UniqueFd fd(open(P("notes.txt").c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  // The open keeps its object until the kernel releases it.
  EXPECT_EQ(drive_->Count("CreateFile"), created_before + 1);
  EXPECT_EQ(drive_->OpenObjects(), 1);
  char buffer[16];
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(drive_->OpenObjects(), 1);
  fd.reset();
  EXPECT_TRUE(Eventually([&] { return drive_->OpenObjects() == 0; }));

  // Every CreateFile of a path is matched by one Cleanup and then one CloseFile.
  std::map<std::string, int> open_by_path;
  for (const auto& call : drive_->Calls()) {
    const auto space = call.find(' ');
    const std::string op = call.substr(0, space);
    const std::string path = call.substr(space + 1);
    if (op == "CreateFile") ++open_by_path[path];
    if (op == "CloseFile") --open_by_path[path];
  }
  for (const auto& [path, open] : open_by_path) EXPECT_EQ(open, 0) << path;
  EXPECT_EQ(drive_->Count("Cleanup"), drive_->Count("CloseFile"));
}

TEST_F(FuseReadTest, ListingKeepsTheFolderOpenUntilClosed) {
  UniqueDir dir(opendir(P("01. Mix").c_str()));
  ASSERT_TRUE(dir);
  EXPECT_EQ(drive_->OpenObjects(), 1);
  int entries = 0;
  while (readdir(dir.get()) != nullptr) ++entries;
  EXPECT_EQ(entries, 4);
  EXPECT_EQ(drive_->Count("FindFiles"), 1);
  rewinddir(dir.get());
  while (readdir(dir.get()) != nullptr) {
  }
  // A listing from the start asks the folder again.
  EXPECT_EQ(drive_->Count("FindFiles"), 2);
  dir.reset();
  EXPECT_TRUE(Eventually([&] { return drive_->OpenObjects() == 0; }));
}

TEST_F(FuseReadTest, PrivateMapWorksSharedMapFailsUnderDirectIo) {
  UniqueFd fd(open(P("01. Mix/001. A.mp3").c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  {
    Mapping shared(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd.get(), 0), 8192);
    EXPECT_FALSE(shared.ok());
    EXPECT_EQ(errno, ENODEV) << std::strerror(errno);
  }
  Mapping priv(mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd.get(), 4096), 8192);
  ASSERT_TRUE(priv.ok()) << std::strerror(errno);
  for (size_t i = 0; i < 8192; i += 511) EXPECT_EQ(priv.bytes()[i], TrackByte(4096 + i)) << i;
}

// A drive whose objects answer errors.
class FuseErrorTest : public MountedDriveTest {
 protected:
  void Populate(TestDrive& drive) override {
    MountedDriveTest::Populate(drive);
    drive.AddFile("\\bad date.mp3", "x")->info_error = Status::InvalidArgument("bad date");
    drive.AddFile("\\gone.mp3", "x")->info_error = Status::Nt(STATUS_OBJECT_PATH_NOT_FOUND);
    drive.OpenWithoutObject("\\phantom");
  }
};

TEST_F(FuseErrorTest, ErrorsBecomeErrnoValues) {
  struct Case {
    const char* name;
    int want;
  };
  const Case cases[] = {
      {"bad date.mp3", EACCES},  // not an NTSTATUS: denied
      {"gone.mp3", ENOENT},      // an NTSTATUS passes
      {"phantom", EACCES},       // an open without object
  };
  for (const auto& c : cases) {
    struct stat st {};
    errno = 0;
    EXPECT_EQ(stat(P(c.name).c_str(), &st), -1) << c.name;
    EXPECT_EQ(errno, c.want) << c.name << ": " << std::strerror(errno);
  }
  EXPECT_TRUE(drive_->Logged("[test] error: INVALID FILE: GetFileInformation \"\\\\phantom\""))
      << ::testing::PrintToString(drive_->LogLines());
}

}  // namespace
}  // namespace zorn::binding::testing
