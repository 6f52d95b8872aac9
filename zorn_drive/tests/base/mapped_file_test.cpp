// A file mapped for reading: its bytes, the files it refuses, and pages given back that
// come back from the file.
#include "base/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/posix_io.h"
#include "base/unique_fd.h"

namespace zorn {
namespace {

// Each test gets its own folder, made by mkdtemp under /tmp and removed with rm -rf in TearDown.
class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorn-mapped-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes `content` to a new file with mode 0600 and returns its path. Failures are only expected
  // rather than asserted, so the test goes on and fails at the open.
  std::string Make(const std::string& name, std::string_view content) {
    const std::string path = dir_ + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid()) << path;
    EXPECT_TRUE(WriteAll(fd.get(), content).ok());
    return path;
  }

  std::string dir_;
};

// The resident kilobytes of this process's mapping that starts at `start` (smaps' "Rss").
long ResidentKib(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  const auto want = reinterpret_cast<uintptr_t>(start);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from == want;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return -1;
}

// Touches every page of `text` and returns a sum of its bytes, so the reads are not dropped.
size_t TouchAll(std::string_view text) {
  size_t sum = 0;
  for (size_t i = 0; i < text.size(); i += 512) sum += static_cast<unsigned char>(text[i]);
  return sum;
}

TEST_F(MappedFileTest, GivenBackPagesLeaveMemoryAndComeBackFromTheFile) {
  // This makes 1 MiB of bytes that vary every 997 positions, so a page brought back from the wrong
  // offset would fail the equality checks.
  std::string content(1 << 20, 'a');
  for (size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>('b' + i % 20);
  Result<MappedFile> file = MappedFile::Open(Make("state", content));
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  const std::string_view text = file.value().text();
  ASSERT_TRUE(text == content);
  const size_t sum = TouchAll(text);
  EXPECT_GE(ResidentKib(text.data()), 1024);

  // This releases bytes 100 to 300099. With 4 KiB pages, the whole pages inside run from 4096 to
  // 299008: 72 pages, or 288 KiB.
  file.value().Release(text.substr(100, 300000));  // a part off page edges
  const long partly = ResidentKib(text.data());
  EXPECT_LE(partly, 1024 - 288) << "the part's whole pages are given back";
  EXPECT_GT(partly, 0) << "the rest stays";
  file.value().Release(text);
  // With everything released, none of the mapping stays resident.
  EXPECT_EQ(ResidentKib(text.data()), 0);

  // Reading again faults the pages back in from the file, giving the same sum.
  EXPECT_EQ(TouchAll(text), sum);
  EXPECT_TRUE(text == content) << "the bytes come back from the file";
}

TEST_F(MappedFileTest, EmptyFileMapsToEmptyText) {
  Result<MappedFile> file = MappedFile::Open(Make("empty", ""));
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  EXPECT_TRUE(file.value().text().empty());
  file.value().Release(file.value().text());  // nothing to give back, and no harm
}

TEST_F(MappedFileTest, RefusesALinkAFolderAndAMissingFile) {
  const std::string target = Make("target", "secret");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  // A link is refused with ELOOP's text rather than followed, a missing path with ENOENT's, and a
  // folder with its own message.
  for (const Case& c :
       {Case{link, std::strerror(ELOOP)}, Case{dir_ + "/none", std::strerror(ENOENT)},
        Case{dir_ + "/folder", "not a regular file"}}) {
    Result<MappedFile> file = MappedFile::Open(c.path);
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_NE(file.status().ToString().find(c.error), std::string::npos)
        << c.path << ": " << file.status().ToString();
  }
}

TEST_F(MappedFileTest, MovedMappingStaysReadableAndIsUnmappedOnce) {
  Result<MappedFile> file = MappedFile::Open(Make("state", "{\"a\":1}"));
  ASSERT_TRUE(file.ok());
  MappedFile moved = std::move(file.value());
  // The moved-from file holds empty text.
  EXPECT_TRUE(file.value().text().empty());
  MappedFile assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.text(), "{\"a\":1}");
  // The mapping is still resident after the move assignment, so the move did not unmap it.
  EXPECT_GT(ResidentKib(assigned.text().data()), 0);
}

}  // namespace
}  // namespace zorn
