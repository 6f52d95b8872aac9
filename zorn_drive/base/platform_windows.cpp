// The operating system's answers on Windows (see platform.h).
#include <windows.h>
// After windows.h, which these need.
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/platform.h"
#include "base/token_argument.h"
#include "base/windows_files.h"

namespace zorn::platform {
namespace {

// A SID of the process token (TokenUser or TokenPrimaryGroup) in its text form.
std::string TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which) {
  DWORD needed = 0;
  ::GetTokenInformation(token, which, nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  if (needed == 0 || !::GetTokenInformation(token, which, buffer.data(), needed, &needed))
    return {};
  PSID sid = which == TokenUser
                 ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                 : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  Result<std::string> narrow = win::Narrow(text);
  ::LocalFree(text);
  return narrow.ok() ? narrow.value() : std::string();
}

// The console control event that arrived, for WaitForInterrupt; set by the handler, which
// the system calls on a thread of its own.
HANDLE interruptEvent = nullptr;
volatile LONG interruptKind = -1;

BOOL WINAPI OnConsoleControl(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::InterlockedExchange(&interruptKind, static_cast<LONG>(kind));
      ::SetEvent(interruptEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::InterlockedExchange(&interruptKind, static_cast<LONG>(kind));
      ::SetEvent(interruptEvent);
      // The system ends the process as soon as this returns: wait here, so the service
      // saves its state and ends on its own exit path (the system allows a few seconds).
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// Overwrites `value` where it stands in the process's own command line (the text other
// processes read), so the token no longer shows there.
void BlankInCommandLine(std::string_view value) {
  Result<std::wstring> wide = win::Wide(value);
  if (!wide.ok() || wide.value().empty()) return;
  wchar_t* line = ::GetCommandLineW();
  const std::wstring_view view(line);
  for (size_t at = view.find(wide.value()); at != std::wstring_view::npos;
       at = view.find(wide.value(), at + 1)) {
    std::fill(line + at, line + at + wide.value().size(), L' ');
  }
}

}  // namespace

Result<std::string> UserCacheDir() {
  wchar_t* folder = nullptr;
  const HRESULT hr =
      ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr)) {
    ::CoTaskMemFree(folder);
    return Status::NotFound("the local application-data folder is not known (HRESULT " +
                            std::to_string(static_cast<unsigned long>(hr)) + ")");
  }
  Result<std::string> path = win::Narrow(folder);
  ::CoTaskMemFree(folder);
  return path;
}

const Identity& ProcessIdentity() {
  static const Identity identity = [] {
    Identity id;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      win::UniqueHandle owned(token);
      id.userSid = TokenSid(token, TokenUser);
      id.groupSid = TokenSid(token, TokenPrimaryGroup);
    }
    return id;
  }();
  return identity;
}

std::string TakeEnvironmentSecret(const char* name) {
  Result<std::wstring> wideName = win::Wide(name);
  if (!wideName.ok()) return {};
  const DWORD size = ::GetEnvironmentVariableW(wideName.value().c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.value().c_str(), value.data(), size);
  value.resize(length);
  Result<std::string> secret = win::Narrow(value);
  ::SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  // Gone from the process's environment block (what children inherit and other processes
  // read) and from the C runtime's copy (what getenv answers).
  if (char* crtCopy = std::getenv(name)) ::SecureZeroMemory(crtCopy, std::strlen(crtCopy));
  ::SetEnvironmentVariableW(wideName.value().c_str(), nullptr);
  ::_wputenv_s(wideName.value().c_str(), L"");
  return secret.ok() ? secret.value() : std::string();
}

void DisableCoreDumps() {
  // No error box and no report of a crash to the system, which would keep the process's
  // memory (the token, the user's data) in a dump file.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void HideTokenArgument(int argc, char** argv) {
  ForEachTokenValue(argc, argv, [](char* p) {
    BlankInCommandLine(p);
    std::memset(p, 0, std::strlen(p));
  });
}

void BlockInterruptSignals() {
  if (!interruptEvent) interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::string WaitForInterrupt() {
  ::WaitForSingleObject(interruptEvent, INFINITE);
  const LONG kind = ::InterlockedCompareExchange(&interruptKind, -1, -1);
  return kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT ? "interrupt" : "terminated";
}

void IgnoreBrokenPipes() {
  // Windows sends no signal for a write to a closed pipe: the write fails, and the line
  // is lost as on Linux.
}

Result<DiskSpace> DiskSpaceOf(const std::string& path) {
  Result<std::wstring> wide = win::Wide(path);
  if (!wide.ok()) return wide.status();
  ULARGE_INTEGER available{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(wide.value().c_str(), &available, &total, &free))
    return win::LastError("GetDiskFreeSpaceExW " + path);
  return DiskSpace{total.QuadPart, free.QuadPart, available.QuadPart};
}

}  // namespace zorn::platform
