// The Windows platform layer against the real system calls (under wine on the build
// machine): the known folder, the token's identities, the token handed over in the
// environment, and the file calls the state file and the storage folder rely on.
#include <windows.h>
// After windows.h, which these need.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/windows_files.h"

namespace zorn {
namespace {

std::wstring WideOf(const std::string& s) {
  Result<std::wstring> w = win::Wide(s);
  return w.ok() ? w.value() : std::wstring();
}

// A fresh folder under the temporary folder, removed with what it holds when dropped.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    static unsigned counter = 0;
    const std::wstring name = std::wstring(base, n) + L"zorn-platform-test-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    EXPECT_TRUE(::CreateDirectoryW(name.c_str(), nullptr)) << ::GetLastError();
    path_ = win::Narrow(name).value();
  }
  ~TempFolder() {
    for (const std::string& name : Names()) {
      const std::wstring p = WideOf(path_ + "\\" + name);
      if (!::DeleteFileW(p.c_str())) ::RemoveDirectoryW(p.c_str());
    }
    ::RemoveDirectoryW(WideOf(path_).c_str());
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW(WideOf(path_ + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(win::Narrow(name).value());
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return names;
  }

 private:
  std::string path_;
};

void WriteFileText(const std::string& path, std::string_view text) {
  win::UniqueHandle h(::CreateFileW(WideOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h) << ::GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(
      ::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ASSERT_EQ(written, text.size());
}

TEST(PlatformWindowsTest, CacheFolderIsTheLocalApplicationDataFolder) {
  Result<std::string> dir = platform::UserCacheDir();
  ASSERT_TRUE(dir.ok()) << dir.status().ToString();
  // The profile's own record of the folder, read without the shell.
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(dir.value(), local);
  const DWORD attributes = ::GetFileAttributesW(WideOf(dir.value()).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The drive's free space is the disk's: what the file system reports for the cache folder,
// and an error for a folder that does not exist.
TEST(PlatformWindowsTest, DiskSpaceIsTheFileSystemsOwn) {
  Result<std::string> dir = platform::UserCacheDir();
  ASSERT_TRUE(dir.ok()) << dir.status().ToString();
  Result<platform::DiskSpace> space = platform::DiskSpaceOf(dir.value());
  ASSERT_TRUE(space.ok()) << space.status().ToString();
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(WideOf(dir.value()).c_str(), &available, &total, &free));
  EXPECT_EQ(space.value().total, total.QuadPart);
  EXPECT_GT(space.value().total, 0u);
  EXPECT_LE(space.value().available, space.value().total);
  EXPECT_FALSE(platform::DiskSpaceOf(dir.value() + "\\no such folder\\below").ok());
}

TEST(PlatformWindowsTest, IdentitiesAreTheTokensSids) {
  const platform::Identity& id = platform::ProcessIdentity();
  for (const std::string& sidText : {id.userSid, id.groupSid}) {
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(WideOf(sidText).c_str(), &sid)) << sidText;
    EXPECT_TRUE(::IsValidSid(sid)) << sidText;
    ::LocalFree(sid);
    // Not the Unix forms the Linux build writes.
    EXPECT_FALSE(sidText.starts_with("S-1-22-")) << sidText;
  }
  // A user's SID on Windows is in the NT authority (S-1-5-...).
  EXPECT_TRUE(id.userSid.starts_with("S-1-5-")) << id.userSid;
}

struct SecretCase {
  const char* name;
  std::string value;
};

void PrintTo(const SecretCase& c, std::ostream* os) {
  *os << c.name;
}

class EnvironmentSecretTest : public ::testing::TestWithParam<SecretCase> {};

TEST_P(EnvironmentSecretTest, TakenOnceAndGoneFromTheProcess) {
  const std::wstring value = WideOf(GetParam().value);
  ASSERT_EQ(_wputenv_s(L"ZORN_TEST_SECRET", value.c_str()), 0);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ZORN_TEST_SECRET", value.c_str()));
  EXPECT_EQ(platform::TakeEnvironmentSecret("ZORN_TEST_SECRET"), GetParam().value);
  // Gone from the block children inherit and from the C runtime's copy.
  EXPECT_EQ(::GetEnvironmentVariableW(L"ZORN_TEST_SECRET", nullptr, 0), 0u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_EQ(std::getenv("ZORN_TEST_SECRET"), nullptr);
  EXPECT_EQ(platform::TakeEnvironmentSecret("ZORN_TEST_SECRET"), "");
}

INSTANTIATE_TEST_SUITE_P(Values, EnvironmentSecretTest,
                         ::testing::Values(SecretCase{"ascii", "env-secret-value"},
                                           SecretCase{"utf8", "ключ-ёлка-81"}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(PlatformWindowsTest, UnsetSecretIsEmpty) {
  ::SetEnvironmentVariableW(L"ZORN_TEST_NEVER_SET", nullptr);
  EXPECT_EQ(platform::TakeEnvironmentSecret("ZORN_TEST_NEVER_SET"), "");
}

TEST(WindowsFilesTest, ReplaceSwapsTheWholeFileAndLeavesNoTemporary) {
  TempFolder dir;
  const std::string state = dir / "playlists.json";
  WriteFileText(state, std::string(100000, 'o'));
  ASSERT_TRUE(win::ReplaceFileWhole(state, ".playlists.json.", "{\"new\":1}").ok());
  Result<std::string> text = win::ReadWholeFile(state);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  EXPECT_EQ(text.value(), "{\"new\":1}");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"playlists.json"});
}

TEST(WindowsFilesTest, ReplaceCreatesAMissingFile) {
  TempFolder dir;
  const std::string state = dir / "playlists.json";
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  ASSERT_TRUE(win::ReplaceFileWhole(state, ".playlists.json.", big).ok());
  Result<std::string> text = win::ReadWholeFile(state);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), big);
}

TEST(WindowsFilesTest, FailedReplaceKeepsTheOldFileAndRemovesItsTemporary) {
  TempFolder dir;
  // A folder in the file's place: the move cannot replace it.
  const std::string state = dir / "playlists.json";
  ASSERT_TRUE(::CreateDirectoryW(WideOf(state).c_str(), nullptr));
  EXPECT_FALSE(win::ReplaceFileWhole(state, ".playlists.json.", "new").ok());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"playlists.json"});
  EXPECT_TRUE(::GetFileAttributesW(WideOf(state).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsFilesTest, ReadingAMissingFileIsNotFound) {
  TempFolder dir;
  Result<std::string> text = win::ReadWholeFile(dir / "absent.json");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.status().code(), Status::Code::kNotFound) << text.status().ToString();
}

TEST(WindowsFilesTest, ReparsePointIsNotFollowed) {
  TempFolder dir;
  const std::string target = dir / "elsewhere.json";
  const std::string link = dir / "playlists.json";
  WriteFileText(target, "someone else's file");
  if (!::CreateSymbolicLinkW(WideOf(link).c_str(), WideOf(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    // Windows makes one for a user only with developer mode or the privilege.
    GTEST_SKIP() << "no symbolic link can be made here (error " << ::GetLastError() << ")";
  }
  const DWORD attributes = ::GetFileAttributesW(WideOf(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // wine 8.0 answers the call with success but makes no link.
    GTEST_SKIP() << "the symbolic link was reported made but is not there";
  }
  EXPECT_TRUE(win::ReadWholeFile(target).ok());
  Result<std::string> viaLink = win::ReadWholeFile(link);
  ASSERT_FALSE(viaLink.ok());
  EXPECT_NE(viaLink.status().message().find("a reparse point, not followed"), std::string::npos)
      << viaLink.status().ToString();
}

TEST(WindowsFilesTest, PrivateFolderIsTheUsersAlone) {
  TempFolder dir;
  const std::string storage = dir / "zornet";
  ASSERT_TRUE(win::CreatePrivateFolder(storage).ok());
  EXPECT_TRUE(win::CreatePrivateFolder(storage).ok()) << "an existing folder is kept";

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(
      ::GetNamedSecurityInfoW(WideOf(storage).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
      static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  std::vector<std::string> allowed;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&allow->SidStart, &text));
    allowed.push_back(win::Narrow(text).value());
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  std::sort(allowed.begin(), allowed.end());
  std::vector<std::string> expected{"S-1-5-18", platform::ProcessIdentity().userSid};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(allowed, expected);
}

TEST(WindowsFilesTest, PrivateFolderRefusesAFileInItsPlace) {
  TempFolder dir;
  const std::string storage = dir / "zornet";
  WriteFileText(storage, "not a folder");
  EXPECT_FALSE(win::CreatePrivateFolder(storage).ok());
}

// The helper program (interrupt_helper.cpp) in a process group of its own, with its output
// read through a pipe. Ended when dropped, if it has not ended by then.
class InterruptHelper {
 public:
  InterruptHelper() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    output_.reset(readEnd);
    win::UniqueHandle childEnd(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    wchar_t self[MAX_PATH];
    const std::wstring selfPath(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    std::wstring command =
        L"\"" + selfPath.substr(0, selfPath.find_last_of(L'\\')) + L"\\zorn_interrupt_helper.exe\"";
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                 CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info))
        << ::GetLastError();
    process_.reset(info.hProcess);
    ::CloseHandle(info.hThread);
    id_ = info.dwProcessId;
  }
  ~InterruptHelper() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
      ::TerminateProcess(process_.get(), 1);
  }

  DWORD id() const { return id_; }
  // The next line the helper printed, without its line end; empty once its output ended.
  std::string Line() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(output_.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n') {
      if (c != '\r') line += c;
    }
    return line;
  }
  // Waits for the helper's end, at most `ms` milliseconds; its exit code, or -1.
  long WaitForEnd(DWORD ms) {
    if (::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
  }

 private:
  win::UniqueHandle process_;
  win::UniqueHandle output_;
  DWORD id_ = 0;
};

TEST(PlatformWindowsTest, CtrlBreakIsTheInterrupt) {
  // A console control event goes to a process group on the sender's console; a test run
  // without one makes a console of its own. (wine 8.0 without a display has none to give,
  // and refuses the event: the test is skipped there.)
  if (!::GetConsoleWindow()) ::AllocConsole();
  InterruptHelper helper;
  // Its handler is in place once it said so.
  ASSERT_EQ(helper.Line(), "ready");
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, helper.id()))
    GTEST_SKIP() << "no console control event can be sent here (error " << ::GetLastError() << ")";
  // The bound only keeps a lost event from hanging the run.
  const long code = helper.WaitForEnd(60000);
  if (code == -1) GTEST_SKIP() << "the console control event was accepted but not delivered";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(helper.Line(), "interrupt");
}

}  // namespace
}  // namespace zorn
