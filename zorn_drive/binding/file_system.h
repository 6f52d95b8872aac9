// The drive binding: what the drive's objects answer so that a file-system library can
// serve them as a volume.
//
// How a drive object implements it:
//  - The volume object derives from FileSystem. CreateFile resolves the request's path
//    ("\" for the root, parts separated by "\") to an object and returns it together with
//    a CreateStatus (kCreateExistingDir for the root folder, 0 otherwise) and an error
//    (ok, Status::Nt(STATUS_OBJECT_PATH_NOT_FOUND) for an unknown name, ...).
//  - Every folder and file object derives from File and answers each operation with a
//    zorn::Status (or a value/Status pair). Refuse with Status::Nt(STATUS_ACCESS_DENIED);
//    any error that is not an NTSTATUS is answered as access denied as well, so an I/O
//    error may be returned as it is. A read at or past the end returns EndOfFile(),
//    possibly together with the bytes it did copy.
//  - Objects are held by std::shared_ptr: the same record may be the object of many opens
//    at once and stays alive while any of them is open. The binding calls CloseFile once
//    per successful CreateFile, after Cleanup, and drops its reference afterwards.
//  - All methods are called from the library's worker threads, many at once, also on the
//    same object; objects guard their own state.
//  - Each request gets its own context from FileSystem::WithContext; the binding cancels
//    it when the request is done (or the requesting program gave up), so waits inside a
//    request must watch it.
// The objects never see the file-system library itself: the backend (fuse_backend on
// Linux) translates the library's requests into these calls.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/status.h"
#include "binding/ntstatus.h"
#include "binding/types.h"

namespace zorn::binding {

// The error a read returns at or past the end of a file.
Status EndOfFile();
bool IsEndOfFile(const Status& status);

// The answer of a read or a write: the bytes moved and the error, both meaningful at once
// (a read may copy the last bytes of a file and report the end of file together).
struct IoResult {
  size_t bytes = 0;
  Status status;
};

// Receives one listing entry; an error means the library's buffer has no room for it.
using FillFunc = std::function<Status(const NamedStat&)>;

class File {
 public:
  virtual ~File() = default;

  virtual IoResult ReadFile(const Context& ctx, const FileInfo& fi, std::span<char> buffer,
                            int64_t offset) = 0;
  // The same read when it can be answered without waiting (its bytes are all there), with
  // the backend's own context; nothing when it would wait. A backend tries it first, and
  // gives only a read that may wait a cancellable context and an interrupt of its own.
  virtual std::optional<IoResult> ReadWithoutWaiting(const Context& ctx, const FileInfo& fi,
                                                     std::span<char> buffer, int64_t offset) {
    return std::nullopt;
  }
  virtual IoResult WriteFile(const Context& ctx, const FileInfo& fi, std::span<const char> data,
                             int64_t offset) = 0;
  virtual Status FlushFileBuffers(const Context& ctx, const FileInfo& fi) = 0;
  virtual Result<Stat> GetFileInformation(const Context& ctx, const FileInfo& fi) = 0;
  // Hands every entry of a folder to `fill`. The pattern is the library's search pattern
  // ("*" for a plain listing); the library itself filters the entries by it.
  virtual Status FindFiles(const Context& ctx, const FileInfo& fi, std::string_view pattern,
                           const FillFunc& fill) = 0;
  // A time without value is left unchanged.
  virtual Status SetFileTime(const Context& ctx, const FileInfo& fi,
                             std::optional<FileTime> creation, std::optional<FileTime> last_access,
                             std::optional<FileTime> last_write) = 0;
  virtual Status SetFileAttributes(const Context& ctx, const FileInfo& fi, uint32_t attributes) = 0;
  virtual Status SetEndOfFile(const Context& ctx, const FileInfo& fi, int64_t length) = 0;
  virtual Status SetAllocationSize(const Context& ctx, const FileInfo& fi, int64_t length) = 0;
  virtual Status LockFile(const Context& ctx, const FileInfo& fi, int64_t offset,
                          int64_t length) = 0;
  virtual Status UnlockFile(const Context& ctx, const FileInfo& fi, int64_t offset,
                            int64_t length) = 0;
  // Fills the parts of `sd` that `requested` asks for (OWNER_/GROUP_/DACL_SECURITY_INFORMATION).
  virtual Status GetFileSecurity(const Context& ctx, const FileInfo& fi, uint32_t requested,
                                 SecurityDescriptor& sd) = 0;
  virtual Status SetFileSecurity(const Context& ctx, const FileInfo& fi, uint32_t parts,
                                 const SecurityDescriptor& sd) = 0;
  // Asked before a delete; success lets the delete go on (Cleanup then sees
  // fi.IsDeleteOnClose()).
  virtual Status CanDeleteFile(const Context& ctx, const FileInfo& fi) = 0;
  virtual Status CanDeleteDirectory(const Context& ctx, const FileInfo& fi) = 0;
  // The last handle of the open was closed.
  virtual void Cleanup(const Context& ctx, const FileInfo& fi) = 0;
  // The open is over; no request of it follows.
  virtual void CloseFile(const Context& ctx, const FileInfo& fi) = 0;
};

// The answer of an open: the object (null on error), how it was opened, and the error.
struct CreateResult {
  std::shared_ptr<File> file;
  CreateStatus status = 0;
  Status error;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual CreateResult CreateFile(const Context& ctx, const FileInfo& fi,
                                  const CreateData& data) = 0;
  virtual Result<FreeSpace> GetDiskFreeSpace(const Context& ctx) = 0;
  virtual Result<VolumeInformation> GetVolumeInformation(const Context& ctx) = 0;
  // Renames the opened `source` to `new_path` ("\"-separated).
  virtual Status MoveFile(const Context& ctx, const std::shared_ptr<File>& source,
                          const FileInfo& source_info, const std::string& new_path,
                          bool replace_existing) = 0;
  // Reports an error of the binding itself (for example a request on a failed open).
  virtual void ErrorPrint(const Status& error) = 0;
  // Reports a message of the binding; `format` is a fmt format string.
  virtual void Printf(fmt::string_view format, fmt::format_args args) = 0;
  // The context of one request, derived from `parent`, and the action that ends it.
  virtual std::pair<Context, CancelFunc> WithContext(const Context& parent) = 0;

  // Convenience for the binding: Printf with typed values.
  template <class... Args>
  void Print(fmt::format_string<Args...> format, Args&&... args) {
    Printf(format, fmt::make_format_args(args...));
  }
};

}  // namespace zorn::binding
