// Loading the platform's file-system library: only from the system folder, and only a
// version the drive accepts. The library is not part of Windows; under wine it is absent,
// and the prefix's system folder belongs to the test run, so stand-ins are put there.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "binding/dokan/library.h"

namespace zorn::binding::dokan {
namespace {

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring SystemLibraryPath() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\" + kLibraryName;
}

// A stand-in put into the system folder, removed when dropped.
class InSystemFolder {
 public:
  explicit InSystemFolder(const std::wstring& from) {
    EXPECT_TRUE(::CopyFileW(from.c_str(), SystemLibraryPath().c_str(), FALSE)) << ::GetLastError();
  }
  ~InSystemFolder() { ::DeleteFileW(SystemLibraryPath().c_str()); }
};

// Every case in one test: they share the one name in the system folder.
TEST(DokanLibraryTest, LoadsOnlyFromTheSystemFolderAndChecksTheVersion) {
  // A stand-in (version 190) lies beside this program; the search must not find it there.
  ASSERT_NE(::GetFileAttributesW((ProgramFolder() + L"\\" + kLibraryName).c_str()),
            INVALID_FILE_ATTRIBUTES);
  if (::GetFileAttributesW(SystemLibraryPath().c_str()) == INVALID_FILE_ATTRIBUTES) {
    Result<Library> absent = Library::Load();
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.status().code(), Status::Code::kNotFound);
    EXPECT_EQ(absent.status().message(),
              "the file-system library dokan1.dll is not installed in the system folder");
  }
  if (!UnderWine()) GTEST_SKIP() << "stand-ins go into the system folder only in wine's prefix";

  {
    InSystemFolder old(ProgramFolder() + L"\\planted-old\\" + kLibraryName);
    Result<Library> tooOld = Library::Load();
    ASSERT_FALSE(tooOld.ok());
    EXPECT_EQ(tooOld.status().message(),
              "the file-system library dokan1.dll is version 100; a version above 120 is "
              "needed");
  }
  {
    InSystemFolder current(ProgramFolder() + L"\\" + kLibraryName);
    Result<Library> loaded = Library::Load();
    ASSERT_TRUE(loaded.ok()) << loaded.status().ToString();
    EXPECT_EQ(loaded.value().version(), 190u);
    EXPECT_NE(loaded.value().Function("DokanVersion"), nullptr);
    EXPECT_EQ(loaded.value().Function("NoSuchFunction"), nullptr);
  }
}

}  // namespace
}  // namespace zorn::binding::dokan
