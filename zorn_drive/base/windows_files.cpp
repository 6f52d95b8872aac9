#include "base/windows_files.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace zorn::win {
namespace {

// A handle's file or folder is a reparse point (a symbolic link, a junction, a mount point).
Result<bool> IsReparsePoint(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return LastError("file information");
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A temporary name beside `path`: `prefix` and six hexadecimal characters, the same shape
// the Linux build gives its temporary files, so one clean-up rule finds both.
std::string TempNameBeside(const std::string& path, std::string_view prefix, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const unsigned mixed =
      (::GetCurrentProcessId() * 2654435761u + counter.fetch_add(1) * 40503u + attempt) & 0xFFFFFFu;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "%06x", mixed);
  const size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir + std::string(prefix) + suffix;
}

Status WriteAllTo(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return LastError("write");
    if (written == 0) return Status::IoError("write took no bytes");
    data.remove_prefix(written);
  }
  return Status::Ok();
}

}  // namespace

Result<std::wstring> Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return Status::InvalidArgument("text is not UTF-8");
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
  return out;
}

Result<std::string> Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                                      static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return Status::InvalidArgument("text is not UTF-16");
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()),
                        out.data(), n, nullptr, nullptr);
  return out;
}

Status LastError(std::string_view what) {
  const DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  const DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view message(text ? text : L"", len);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.remove_suffix(1);
  Result<std::string> narrow = Narrow(message);
  if (text) ::LocalFree(text);
  std::string out = std::string(what) + ": " + (narrow.ok() ? narrow.value() : std::string()) +
                    " (error " + std::to_string(code) + ")";
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return Status::NotFound(std::move(out));
  return Status::IoError(std::move(out));
}

Result<UniqueHandle> OpenForReading(const std::string& path) {
  Result<std::wstring> wide = Wide(path);
  if (!wide.ok()) return wide.status();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to, so the
  // check below sees it (the counterpart of O_NOFOLLOW).
  UniqueHandle h(::CreateFileW(
      wide.value().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return LastError(path);
  Result<bool> reparse = IsReparsePoint(h.get());
  if (!reparse.ok()) return reparse.status();
  if (reparse.value()) return Status::IoError(path + ": a reparse point, not followed");
  return h;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<UniqueHandle> h = OpenForReading(path);
  if (!h.ok()) return h.status();
  LARGE_INTEGER size{};
  const size_t expected = ::GetFileSizeEx(h.value().get(), &size) && size.QuadPart > 0
                              ? static_cast<size_t>(size.QuadPart)
                              : 0;
  // One byte more than the size, so the read that finds the end needs no room of its own; a
  // file that grows meanwhile is read on to its end all the same.
  std::string data(expected + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(data.size() * 2 + 65536);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h.value().get(), data.data() + filled, want, &got, nullptr))
      return LastError(path);
    if (got == 0) {
      data.resize(filled);
      return data;
    }
    filled += got;
  }
}

Status ReplaceFileWhole(const std::string& path, std::string_view tempPrefix,
                        std::string_view data) {
  Result<std::wstring> target = Wide(path);
  if (!target.ok()) return target.status();
  std::wstring tmp;
  UniqueHandle h;
  for (unsigned attempt = 0; attempt < 64 && !h; ++attempt) {
    Result<std::wstring> name = Wide(TempNameBeside(path, tempPrefix, attempt));
    if (!name.ok()) return name.status();
    tmp = std::move(name.value());
    // No sharing: nobody else opens a save before it is in place.
    h = UniqueHandle(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h && ::GetLastError() != ERROR_FILE_EXISTS) return LastError("temporary file");
  }
  if (!h) return Status::IoError("no free temporary name beside " + path);
  Status s = WriteAllTo(h.get(), data);
  if (s.ok() && !::FlushFileBuffers(h.get())) s = LastError("flush");
  h.reset();
  // The move replaces the old file in one step and returns only when it is on the disk.
  if (s.ok() && !::MoveFileExW(tmp.c_str(), target.value().c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    s = LastError("replace " + path);
  if (!s.ok()) ::DeleteFileW(tmp.c_str());
  return s;
}

Status CreatePrivateFolder(const std::string& path) {
  Result<std::wstring> wide = Wide(path);
  if (!wide.ok()) return wide.status();
  // The process's user, from its token, and the system account get full access; the
  // protected DACL inherits nothing from the parent folder, and what is created inside
  // inherits these two entries.
  UniqueHandle token;
  {
    HANDLE t = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) return LastError("token");
    token.reset(t);
  }
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed))
    return LastError("token user");
  wchar_t* sidText = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText))
    return LastError("user SID");
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(sidText) + L")";
  ::LocalFree(sidText);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
    return LastError("security descriptor");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
  const BOOL created = ::CreateDirectoryW(wide.value().c_str(), &attributes);
  const DWORD error = created ? ERROR_SUCCESS : ::GetLastError();
  ::LocalFree(sd);
  if (created) return Status::Ok();
  if (error != ERROR_ALREADY_EXISTS) {
    ::SetLastError(error);
    return LastError(path);
  }
  // Already there: it must be a folder of its own, not a link to somewhere else.
  UniqueHandle folder(
      ::CreateFileW(wide.value().c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return LastError(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) return LastError(path);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Status::IoError(path + ": a reparse point, not followed");
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Status::IoError(path + ": not a folder");
  return Status::Ok();
}

}  // namespace zorn::win
