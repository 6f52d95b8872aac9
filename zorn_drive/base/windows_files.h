// The drive's file calls on Windows, by wide path: the counterpart of posix_io.h there. Paths
// come and go as UTF-8 text, as everywhere else in the drive. Every file is opened without
// following a reparse point (a symbolic link or junction), and one found in place of a file
// or folder the drive owns is refused, as the Linux build refuses a symbolic link.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"

namespace zorn::win {

// Owns one kernel handle and closes it when dropped.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// UTF-8 to UTF-16 and back; an error for text that is not valid UTF-8 (UTF-16).
Result<std::wstring> Wide(std::string_view utf8);
Result<std::string> Narrow(std::wstring_view utf16);

// The status of the calling thread's last error (GetLastError), with the system's text.
Status LastError(std::string_view what);

// Opens an existing file for reading, sharing it with readers, writers and a replace (the
// state file is replaced while it may be read). A reparse point in its place is refused.
Result<UniqueHandle> OpenForReading(const std::string& path);

// The whole content of the file at `path`, opened as OpenForReading does.
Result<std::string> ReadWholeFile(const std::string& path);

// Writes `data` to a new file beside `path` (its name starts with `tempPrefix`), flushes it
// to the disk and moves it over `path` in one step that is itself written through, so that
// a crash, a kill or a full disk leaves either the old file or the new one whole. The
// temporary file is removed when any step fails.
Status ReplaceFileWhole(const std::string& path, std::string_view tempPrefix,
                        std::string_view data);

// Creates the folder at `path` readable and writable by the process's user alone (and the
// system account, which on Linux root is), or checks that the folder already there is a
// folder and not a reparse point.
Status CreatePrivateFolder(const std::string& path);

}  // namespace zorn::win
