/*
 * Tests the POSIX I/O helpers against the real kernel. WriteAll and ReadSome are run over pipes
 * with signals and a reader that leaves, and ReadWholeFile and ReadSomeAt over files, links and
 * /proc. FolderListing is tested by path and on a borrowed descriptor, and MappedFile's pages are
 * watched through /proc/self/smaps. EqualsIgnoreCase is checked on letter and non-letter pairs.
 * Each PosixIoTest case gets a fresh folder under /tmp from SetUp, fills it through Make, and
 * leaves TearDown to remove it. The signal tests install a handler first and put the previous one
 * back before they check their results.
 */
#include "base/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/mapped_file.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace zorn {
namespace {

class PosixIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zorn-posix-io-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Goes through the shell so that whatever a test left behind is removed with the folder: links,
  // subfolders and files.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Creates or truncates the file with mode 0600, writes all of `content` and returns the full
  // path. Failures are EXPECTs, so the test goes on and fails where the file is used.
  std::string Make(const std::string& name, std::string_view content) {
    const std::string path = dir_ + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid()) << path;
    EXPECT_TRUE(WriteAll(fd.get(), content).ok());
    return path;
  }

  std::string dir_;
};

// A handler that does nothing. Installing it keeps SIGUSR1 from ending the process, and the signal
// still breaks a blocked system call.
void Nothing(int) {}

TEST_F(PosixIoTest, WriteAllGoesOnAfterPartialWritesAndInterruptions) {
  // A write blocked on a full pipe that a signal interrupts returns what it had written so
  // far; signals that come before any byte moved make it fail with EINTR. Both must go on.
  struct sigaction wake = {};
  struct sigaction before = {};
  wake.sa_handler = Nothing;  // no SA_RESTART: the signal ends the blocked write
  ASSERT_EQ(::sigaction(SIGUSR1, &wake, &before), 0);
  const std::string data = [] {
    std::string s(1 << 20, '\0');
    // Byte i is i*7 + i/4096, taken as a char, so each 4096-byte block is shifted against the last
    // one and a piece that is repeated or out of place shows in the final comparison. For example,
    // i = 4097 gives 28679 + 1 = 28680, which is 8 as a byte.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
    return s;
  }();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  // The pipe's capacity in bytes. Once that much is queued, the writer cannot move another byte
  // and must be blocked.
  const int pipeSize = ::fcntl(writeEnd.get(), F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  size_t written = 0;
  Status result;
  // `result` and `written` are read only after the join. `writing` is atomic because the main loop
  // reads it while the writer runs.
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    result = WriteAll(writeEnd.get(), data, &written);
    writing = false;
  });
  // The gate: a full pipe means the writer is blocked in the middle of its data.
  auto pipeIsFull = [&] {
    int queued = 0;
    return ::ioctl(readEnd.get(), FIONREAD, &queued) == 0 && queued >= pipeSize;
  };
  std::string got;
  char buf[4096];
  // Each round waits for a full pipe, signals the writer, then takes at most 4096 bytes. The 1 MiB
  // therefore goes through as many interrupted writes, and the loop ends once WriteAll has
  // returned.
  while (writing) {
    while (!pipeIsFull() && writing) std::this_thread::yield();
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    // Room for one more piece: the writer goes on until the pipe is full again.
    Result<size_t> n = ReadSome(readEnd.get(), buf);
    ASSERT_TRUE(n.ok());
    got.append(buf, n.value());
  }
  writer.join();
  // Closing the write end lets the final reads see end of file (0) instead of blocking on an empty
  // pipe.
  writeEnd.reset();
  for (;;) {
    Result<size_t> n = ReadSome(readEnd.get(), buf);
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    got.append(buf, n.value());
  }
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(result.ok()) << result.ToString();
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PosixIoTest, WriteAllReportsWhatWentOutBeforeAFailure) {
  // The reader takes a little and goes: the writer's pipe breaks part of the way.
  struct sigaction ignore = {};
  struct sigaction before = {};
  ignore.sa_handler = SIG_IGN;
  // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with EPIPE instead of
  // ending the process.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  size_t taken = 0;
  std::thread reader([&] {
    char buf[100];
    Result<size_t> n = ReadSome(readEnd.get(), buf);
    if (n.ok()) taken = n.value();
    readEnd.reset();
  });
  // 4 MiB is well beyond a pipe's default capacity, so the writer is still writing when the reader
  // closes its end.
  const std::string data(4 << 20, 'x');
  size_t written = 0;
  Status s = WriteAll(writeEnd.get(), data, &written);
  reader.join();
  ::sigaction(SIGPIPE, &before, nullptr);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.ToString(), std::strerror(EPIPE));
  EXPECT_GT(taken, 0u);
  // The reader can take only bytes that were written, so `written` must be at least `taken`, and
  // below the full size because the pipe broke.
  EXPECT_GE(written, taken);
  EXPECT_LT(written, data.size());
}

TEST_F(PosixIoTest, WriteAllFailsOnADescriptorNotOpenForWriting) {
  const std::string path = Make("f", "abc");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Starts at 99 to show that the failing call sets the count to 0 rather than leaving it as it
  // was.
  size_t written = 99;
  Status s = WriteAll(fd.get(), "more", &written);
  EXPECT_EQ(s.ToString(), std::strerror(EBADF));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(WriteAll(fd.get(), "").ok());  // nothing to write is no call at all
}

TEST_F(PosixIoTest, ReadWholeFileReadsPastOneChunk) {
  std::string content(200000, 'a');
  // A marker every 997 bytes (a prime) falls at a different offset in each chunk of any
  // power-of-two size, so a chunk read twice or skipped changes the text.
  for (size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>('b' + i % 20);
  Result<std::string> got = ReadWholeFile(Make("big", content));
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_TRUE(got.value() == content);
  // An empty file is an ok result with an empty text, not an error.
  Result<std::string> empty = ReadWholeFile(Make("empty", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
}

// A file whose size says nothing of its length (the kernel's own files say 0) is read to
// its end all the same.
TEST_F(PosixIoTest, ReadWholeFileReadsAFileLongerThanItsSize) {
  Result<std::string> got = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // rfind at position 0 matches only at the start, so the text begins with the first field. VmHWM,
  // a later field, shows the read went on past the reported size of 0.
  EXPECT_EQ(got.value().rfind("Name:", 0), 0u) << got.value();
  EXPECT_NE(got.value().find("VmHWM:"), std::string::npos) << got.value();
}

TEST_F(PosixIoTest, ReadWholeFileRefusesALinkAndAMissingFile) {
  const std::string target = Make("target", "secret");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  Result<std::string> viaLink = ReadWholeFile(link);
  ASSERT_FALSE(viaLink.ok());
  // The status text is exactly the errno message: ELOOP for the link and ENOENT for the missing
  // file.
  EXPECT_EQ(viaLink.status().ToString(), std::strerror(ELOOP));
  Result<std::string> missing = ReadWholeFile(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().ToString(), std::strerror(ENOENT));
}

TEST_F(PosixIoTest, ReadSomeAtLeavesThePositionAlone) {
  UniqueFd fd(::open(Make("f", "0123456789").c_str(), O_RDONLY | O_CLOEXEC));
  char buf[4];
  // Reading 4 bytes at offset 6 of the 10-byte file gives "6789". Offset 10 is the end and gives 0
  // bytes, not an error. A plain read afterwards still starts at 0, so neither positioned read
  // moved the descriptor.
  Result<size_t> n = ReadSomeAt(fd.get(), buf, 6);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "6789");
  n = ReadSomeAt(fd.get(), buf, 10);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0u);
  n = ReadSome(fd.get(), buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "0123");
}

// Drains the listing into a set, so the order in which the entries come does not matter. Next
// gives nullopt at the end.
std::set<std::string> All(FolderListing& listing) {
  std::set<std::string> names;
  while (std::optional<std::string> name = listing.Next()) names.insert(*name);
  return names;
}

TEST_F(PosixIoTest, FolderListingNamesEveryEntryButDots) {
  Make("a", "");
  Make(".hidden", "");
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  FolderListing listing(dir_);
  ASSERT_TRUE(listing.ok());
  // "." and ".." are left out, but a dot-file and a subfolder are named.
  EXPECT_EQ(All(listing), (std::set<std::string>{"a", ".hidden", "sub"}));
  EXPECT_TRUE(listing.status().ok());
  EXPECT_FALSE(listing.Next().has_value());  // stays at its end
}

TEST_F(PosixIoTest, FolderListingOfAMissingFolderSaysWhy) {
  FolderListing listing(dir_ + "/none");
  EXPECT_FALSE(listing.ok());
  // The failed open's errno is kept in the status. A missing path gives ENOENT and a regular file
  // gives ENOTDIR, and Next on a failed listing yields nothing.
  EXPECT_EQ(listing.status().ToString(), std::strerror(ENOENT));
  EXPECT_FALSE(listing.Next().has_value());
  FolderListing ofFile(Make("f", "x"));
  EXPECT_FALSE(ofFile.ok());
  EXPECT_EQ(ofFile.status().ToString(), std::strerror(ENOTDIR));
}

TEST_F(PosixIoTest, FolderListingAtKeepsTheCallersDescriptor) {
  Make("a", "");
  Make("b", "");
  UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  // The second round over the same descriptor must again see both names. A listing made by At
  // therefore neither closes the descriptor nor leaves it spent for the next one.
  for (int round = 0; round < 2; ++round) {
    FolderListing listing = FolderListing::At(dir.get());
    ASSERT_TRUE(listing.ok()) << listing.status().ToString();
    EXPECT_EQ(All(listing), (std::set<std::string>{"a", "b"}));
  }
  // Still open and usable after both listings were dropped.
  struct stat st;
  EXPECT_EQ(::fstatat(dir.get(), "a", &st, 0), 0);
  // A bad descriptor becomes an EBADF status on the listing.
  EXPECT_EQ(FolderListing::At(-1).status().ToString(), std::strerror(EBADF));
}

// The resident kilobytes of this process's mapping that starts at `start` (smaps' "Rss").
long ResidentKib(const void* start) {
  // smaps lists each mapping as a header line "start-end perms ..." followed by its field lines. A
  // header starting at `start` turns `inside` on and any other header turns it off, so only this
  // mapping's Rss is read. The result is -1 when no header matches.
  std::ifstream smaps("/proc/self/smaps");
  const auto want = reinterpret_cast<uintptr_t>(start);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    // Only header lines parse to two hex numbers. A field line such as "Rss:   1024 kB" fails at
    // the first character.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from == want;
      continue;
    }
    // atol skips the spaces after "Rss:" and stops before " kB".
    if (inside && line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return -1;
}

// Touches every page of `text` and returns a sum of its bytes, so the reads are not dropped.
size_t TouchAll(std::string_view text) {
  size_t sum = 0;
  // A stride of 512 reads every 4096-byte page eight times. Summing the bytes gives the reads a
  // result, so they are kept.
  for (size_t i = 0; i < text.size(); i += 512) sum += static_cast<unsigned char>(text[i]);
  return sum;
}

TEST_F(PosixIoTest, MappedFileGivenBackPagesLeaveMemoryAndComeBackFromTheFile) {
  std::string content(1 << 20, 'a');
  for (size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>('b' + i % 20);
  Result<MappedFile> file = MappedFile::Open(Make("state", content));
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  const std::string_view text = file.value().text();
  ASSERT_TRUE(text == content);
  const size_t sum = TouchAll(text);
  EXPECT_GE(ResidentKib(text.data()), 1024);

  // With 4 KiB pages, the part 100..300100 fully covers the pages from 4096 up to 299008: 72
  // pages, or 288 KiB. Those are given back, while the partly covered pages at each edge stay.
  file.value().Release(text.substr(100, 300000));  // a part off page edges
  const long partly = ResidentKib(text.data());
  EXPECT_LE(partly, 1024 - 288) << "the part's whole pages are given back";
  EXPECT_GT(partly, 0) << "the rest stays";
  file.value().Release(text);
  EXPECT_EQ(ResidentKib(text.data()), 0);

  // The same sum after a full release shows the pages came back from the file and not as zeros.
  EXPECT_EQ(TouchAll(text), sum);
  EXPECT_TRUE(text == content) << "the bytes come back from the file";
}

TEST_F(PosixIoTest, MappedEmptyFileIsAnEmptyText) {
  Result<MappedFile> file = MappedFile::Open(Make("empty", ""));
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  EXPECT_TRUE(file.value().text().empty());
  file.value().Release(file.value().text());  // nothing to give back, and no harm
}

TEST_F(PosixIoTest, MappedFileRefusesALinkAFolderAndAMissingFile) {
  const std::string target = Make("target", "secret");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c :
       {Case{link, std::strerror(ELOOP)}, Case{dir_ + "/none", std::strerror(ENOENT)},
        Case{dir_ + "/folder", "not a regular file"}}) {
    Result<MappedFile> file = MappedFile::Open(c.path);
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_NE(file.status().ToString().find(c.error), std::string::npos)
        << c.path << ": " << file.status().ToString();
  }
}

TEST_F(PosixIoTest, MappedFileMovedStaysReadableAndIsUnmappedOnce) {
  Result<MappedFile> file = MappedFile::Open(Make("state", "{\"a\":1}"));
  ASSERT_TRUE(file.ok());
  // The moved-from object is left with an empty text, and the mapping goes with the move.
  MappedFile moved = std::move(file.value());
  EXPECT_TRUE(file.value().text().empty());
  MappedFile assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.text(), "{\"a\":1}");
  // Resident pages after a move and a move-assignment show that neither step unmapped the file.
  EXPECT_GT(ResidentKib(assigned.text().data()), 0);
}

TEST(TextTest, EqualsIgnoreCaseFoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"STATUS", "status", true},
      {"", "", true},
      {"status", "statu", false},
      {"status", "statuses", false},
      {"[", "{", false},  // 0x5B and 0x7B differ only in the bit that folds letters
      {"@", "`", false},
      {"\xC3\x84", "\xC3\xA4", false},  // UTF-8 letters are compared as they are
      {"\xC4", "\xE4", false},          // as are Latin-1 bytes, whatever the locale
  };
  // Each pair is checked in both orders, so the comparison must also give the same answer both
  // ways.
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace zorn
