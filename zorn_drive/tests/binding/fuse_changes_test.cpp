// Every change made through the mount reaches the drive object that decides about it, and
// the object's refusal reaches the program as the matching errno.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/unique_fd.h"
#include "mount_fixture.h"

namespace zorn::binding::testing {
namespace {

class FuseChangesTest : public MountedDriveTest {
 protected:
  // Opens `name` and writes to it; the open itself is allowed, the write is the change.
  int WriteTo(const std::string& name) {
    UniqueFd fd(open(P(name).c_str(), O_WRONLY));
    if (!fd) return -1;
    return static_cast<int>(write(fd.get(), "x", 1));
  }
  // posix_fallocate answers with the error number itself.
  int ReserveIn(const std::string& name) {
    UniqueFd fd(open(P(name).c_str(), O_WRONLY));
    if (!fd) return -1;
    errno = posix_fallocate(fd.get(), 0, 1 << 20);
    return errno == 0 ? 0 : -1;
  }
  int FsyncOf(const std::string& name) {
    UniqueFd fd(open(P(name).c_str(), O_RDONLY));
    if (!fd) return -1;
    return fsync(fd.get());
  }
};

TEST_F(FuseChangesTest, EveryChangeIsRefusedByTheObject) {
  const std::string track = "01. Mix/001. A.mp3";
  struct Case {
    std::string what;
    std::function<int()> call;
    int want_errno;
    std::string want_log;  // empty: the object logs nothing
    std::string want_call;
  };
  const Case cases[] = {
      {"write", [&] { return WriteTo(track); }, EACCES, "WriteFile access denied",
       "WriteFile \\01. Mix\\001. A.mp3"},
      {"write writable file", [&] { return WriteTo("notes.txt"); }, EACCES,
       "WriteFile access denied", "WriteFile \\notes.txt"},
      {"unlink", [&] { return unlink(P(track).c_str()); }, EACCES, "CanDeleteFile access denied",
       "CanDeleteFile \\01. Mix\\001. A.mp3"},
      {"rmdir", [&] { return rmdir(P("02. AC\u2215DC").c_str()); }, EACCES,
       "CanDeleteDirectory access denied", "CanDeleteDirectory \\02. AC\u2215DC"},
      {"rename", [&] { return rename(P(track).c_str(), P("01. Mix/x.mp3").c_str()); }, EACCES, "",
       "MoveFile \\01. Mix\\001. A.mp3 -> \\01. Mix\\x.mp3"},
      {"rename over", [&] { return rename(P(track).c_str(), P("notes.txt").c_str()); }, EACCES, "",
       "MoveFile \\01. Mix\\001. A.mp3 -> \\notes.txt"},
      {"chmod", [&] { return chmod(P(track).c_str(), 0644); }, EACCES,
       "SetFileAttributes access denied", "SetFileAttributes \\01. Mix\\001. A.mp3"},
      {"chown", [&] { return chown(P(track).c_str(), 1234, 1234); }, EACCES,
       "SetFileSecurity access denied", "SetFileSecurity \\01. Mix\\001. A.mp3"},
      {"truncate", [&] { return truncate(P(track).c_str(), 10); }, EACCES,
       "SetEndOfFile access denied", "SetEndOfFile \\01. Mix\\001. A.mp3"},
      {"open with O_TRUNC", [&] { return open(P("notes.txt").c_str(), O_WRONLY | O_TRUNC); },
       EACCES, "SetEndOfFile access denied", "SetEndOfFile \\notes.txt"},
      {"utime", [&] { return utime(P(track).c_str(), nullptr); }, EACCES,
       "SetFileTime access denied", "SetFileTime \\01. Mix\\001. A.mp3"},
      {"fallocate", [&] { return ReserveIn(track); }, EACCES, "SetAllocationSize access denied",
       "SetAllocationSize \\01. Mix\\001. A.mp3"},
      {"fsync", [&] { return FsyncOf(track); }, EACCES, "FlushFileBuffers access denied",
       "FlushFileBuffers \\01. Mix\\001. A.mp3"},
      // No new name can be made: the drive answers the open as not found.
      {"mkdir", [&] { return mkdir(P("03. New").c_str(), 0755); }, ENOENT, "",
       "CreateFile \\03. New"},
      {"create", [&] { return open(P("01. Mix/new.mp3").c_str(), O_CREAT | O_WRONLY, 0644); },
       ENOENT, "", "CreateFile \\01. Mix\\new.mp3"},
      {"create exclusive",
       [&] { return open(P("new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644); }, ENOENT, "",
       "CreateFile \\new.txt"},
  };
  for (const auto& c : cases) {
    const size_t log_before = drive_->LogLines().size();
    errno = 0;
    const int result = c.call();
    if (result >= 0 && c.what == "open with O_TRUNC") close(result);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(errno, c.want_errno) << c.what << ": " << std::strerror(errno);
    const auto lines = drive_->LogLines();
    if (c.want_log.empty()) {
      EXPECT_EQ(lines.size(), log_before) << c.what << ": " << ::testing::PrintToString(lines);
    } else {
      EXPECT_THAT(std::vector<std::string>(lines.begin() + log_before, lines.end()),
                  ::testing::Contains(c.want_log))
          << c.what;
    }
    EXPECT_THAT(drive_->Calls(), ::testing::Contains(c.want_call)) << c.what;
  }
  // Nothing changed, and every open the changes made was closed again.
  UniqueFd fd(open(P("notes.txt").c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  char buffer[16];
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), 5);
  fd.reset();
  EXPECT_TRUE(Eventually([&] { return drive_->OpenObjects() == 0; }));
}

TEST_F(FuseChangesTest, CreateOpenDispositionsFollowTheOpenFlags) {
  struct Case {
    int flags;
    uint32_t disposition;
  };
  const Case cases[] = {
      {O_CREAT | O_WRONLY, FILE_OPEN_IF},
      {O_CREAT | O_EXCL | O_WRONLY, FILE_CREATE},
      {O_CREAT | O_TRUNC | O_WRONLY, FILE_OVERWRITE_IF},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(open(P("fresh.bin").c_str(), c.flags, 0644), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(drive_->LastDisposition(), c.disposition) << c.flags;
  }
}

TEST_F(FuseChangesTest, OpenWithCreateOfAnExistingFileOpensIt) {
  UniqueFd fd(open(P("desktop.ini").c_str(), O_CREAT | O_RDWR, 0644));
  ASSERT_TRUE(fd) << std::strerror(errno);
  char buffer[64];
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), 41);
}

TEST_F(FuseChangesTest, LinksAndSpecialFilesAreNotPossible) {
  errno = 0;
  EXPECT_EQ(symlink("notes.txt", P("link").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(link(P("notes.txt").c_str(), P("hard").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(mkfifo(P("fifo").c_str(), 0644), -1);
  EXPECT_EQ(errno, EPERM);
}

// A write-protected drive: every change fails with EROFS ("Read-only file system") at the
// first request that asks for it, after the object has seen the request and logged its
// refusal where it logs refusals; nothing changes.
class WriteProtectedTest : public FuseChangesTest {
 protected:
  uint32_t MountFlags() const override { return kMountWriteProtect; }
  static int OpenAndClose(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags, 0644);
    if (fd >= 0) close(fd);
    return fd >= 0 ? 0 : -1;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(WriteProtectedTest, EveryChangeIsAnsweredReadOnlyAtItsFirstRequest) {
  const std::string track = "01. Mix/001. A.mp3";
  struct Case {
    std::string what;
    std::function<int()> call;
    int want_errno;
    std::string want_log;   // empty: nothing logged
    std::string want_call;  // empty: no object is asked
  };
  const Case cases[] = {
      {"open for writing", [&] { return OpenAndClose(P(track), O_WRONLY); }, EROFS,
       "WriteFile access denied", "WriteFile \\01. Mix\\001. A.mp3"},
      {"open for reading and writing", [&] { return OpenAndClose(P("notes.txt"), O_RDWR); }, EROFS,
       "WriteFile access denied", "WriteFile \\notes.txt"},
      {"open for appending", [&] { return OpenAndClose(P(track), O_RDONLY | O_APPEND); }, EROFS,
       "WriteFile access denied", "WriteFile \\01. Mix\\001. A.mp3"},
      {"open with truncation", [&] { return OpenAndClose(P(track), O_WRONLY | O_TRUNC); }, EROFS,
       "WriteFile access denied", "WriteFile \\01. Mix\\001. A.mp3"},
      {"truncate", [&] { return truncate(P(track).c_str(), 10); }, EROFS,
       "SetEndOfFile access denied", "SetEndOfFile \\01. Mix\\001. A.mp3"},
      {"create", [&] { return OpenAndClose(P("01. Mix/new.mp3"), O_CREAT | O_WRONLY); }, EROFS, "",
       ""},
      {"create for reading", [&] { return OpenAndClose(P("new.txt"), O_CREAT | O_RDONLY); }, EROFS,
       "", ""},
      {"create exclusive", [&] { return OpenAndClose(P("new.txt"), O_CREAT | O_EXCL | O_WRONLY); },
       EROFS, "", ""},
      {"create over an existing file", [&] { return OpenAndClose(P(track), O_CREAT | O_WRONLY); },
       EROFS, "WriteFile access denied", "WriteFile \\01. Mix\\001. A.mp3"},
      {"mkdir", [&] { return mkdir(P("03. New").c_str(), 0755); }, EROFS, "", ""},
      {"mkdir of an existing folder", [&] { return mkdir(P("01. Mix").c_str(), 0755); }, EEXIST, "",
       ""},
      {"mknod", [&] { return mknod(P("node").c_str(), S_IFREG | 0644, 0); }, EROFS, "", ""},
      {"mkfifo", [&] { return mkfifo(P("fifo").c_str(), 0644); }, EROFS, "", ""},
      {"symlink", [&] { return symlink("notes.txt", P("link").c_str()); }, EROFS, "", ""},
      {"link", [&] { return link(P("notes.txt").c_str(), P("hard").c_str()); }, EROFS, "", ""},
      {"unlink", [&] { return unlink(P(track).c_str()); }, EROFS, "CanDeleteFile access denied",
       "CanDeleteFile \\01. Mix\\001. A.mp3"},
      {"unlink of a missing file", [&] { return unlink(P("01. Mix/none.mp3").c_str()); }, ENOENT,
       "", ""},
      {"rmdir", [&] { return rmdir(P("02. AC\u2215DC").c_str()); }, EROFS,
       "CanDeleteDirectory access denied", "CanDeleteDirectory \\02. AC\u2215DC"},
      {"rename", [&] { return rename(P(track).c_str(), P("01. Mix/x.mp3").c_str()); }, EROFS, "",
       "MoveFile \\01. Mix\\001. A.mp3 -> \\01. Mix\\x.mp3"},
      {"chmod", [&] { return chmod(P(track).c_str(), 0644); }, EROFS,
       "SetFileAttributes access denied", "SetFileAttributes \\01. Mix\\001. A.mp3"},
      {"chown", [&] { return chown(P(track).c_str(), 1234, 1234); }, EROFS,
       "SetFileSecurity access denied", "SetFileSecurity \\01. Mix\\001. A.mp3"},
      {"utime", [&] { return utime(P(track).c_str(), nullptr); }, EROFS,
       "SetFileTime access denied", "SetFileTime \\01. Mix\\001. A.mp3"},
      {"setxattr", [&] { return setxattr(P(track).c_str(), "user.x", "1", 1, 0); }, EROFS, "", ""},
      {"removexattr", [&] { return removexattr(P(track).c_str(), "user.x"); }, EROFS, "", ""},
  };
  for (const auto& c : cases) {
    const size_t log_before = drive_->LogLines().size();
    const size_t calls_before = drive_->Calls().size();
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.want_errno) << c.what << ": " << std::strerror(errno);
    const auto lines = drive_->LogLines();
    const std::vector<std::string> logged(lines.begin() + log_before, lines.end());
    if (c.want_log.empty()) {
      EXPECT_THAT(logged, ::testing::IsEmpty()) << c.what;
    } else {
      EXPECT_THAT(logged, ::testing::Contains(c.want_log)) << c.what;
    }
    const auto calls = drive_->Calls();
    if (!c.want_call.empty()) {
      EXPECT_THAT(std::vector<std::string>(calls.begin() + calls_before, calls.end()),
                  ::testing::Contains(c.want_call))
          << c.what;
    }
  }
  // Nothing changed: the files read as before, no new name exists.
  EXPECT_EQ(ReadAll(P("notes.txt")), "notes");
  struct stat st;
  EXPECT_EQ(stat(P(track).c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kTrackSize);
  for (const char* name : {"new.txt", "03. New", "node", "fifo", "link", "hard"}) {
    EXPECT_NE(access(P(name).c_str(), F_OK), 0) << name;
  }
  EXPECT_TRUE(Eventually([&] { return drive_->OpenObjects() == 0; }));
}

TEST_F(WriteProtectedTest, ReadingOpensStillWork) {
  EXPECT_EQ(ReadAll(P("notes.txt")), "notes");
  // An open(O_CREAT) of a file that exists, for reading only, opens it.
  UniqueFd fd(open(P("desktop.ini").c_str(), O_CREAT | O_RDONLY, 0644));
  ASSERT_TRUE(fd) << std::strerror(errno);
  char buffer[64];
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), 41);
}

}  // namespace
}  // namespace zorn::binding::testing
