// What every FUSE request handler of the backend shares: the request's context, the one
// reply per request, the opened objects and the translation of answers. Internal.
#pragma once

#include <fuse_lowlevel.h>

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/fuse/fuse_backend.h"
#include "binding/results.h"

namespace zorn::binding::fuse_detail {

// Returned by a handler body that has sent its reply itself.
inline constexpr int kReplied = -1;

// The context of one request, made by FileSystem::WithContext and cancelled when the
// request is done or the calling program gives up (a FUSE interrupt). Every reply must be
// preceded by Disarm(): once replied, the request no longer exists, and an interrupt
// arriving then must not reach this object.
class Request {
 public:
  Request(FuseBackend& backend, fuse_req_t req);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const Context& ctx() const { return ctx_; }
  FuseBackend& backend() const { return backend_; }
  fuse_req_t req() const { return req_; }
  uint32_t ProcessId() const { return pid_; }
  void Disarm();

 private:
  static void OnInterrupt(fuse_req_t req, void* self);

  FuseBackend& backend_;
  fuse_req_t req_;
  Context ctx_;
  CancelFunc cancel_;
  uint32_t pid_ = 0;
  bool armed_ = false;
};

// Runs `body` and sends an error reply for the errno it returns (unless it returns
// kReplied). No exception crosses into the C library: allocation failure is ENOMEM,
// anything else EIO.
template <class Body>
void Serve(fuse_req_t req, Body&& body) noexcept {
  int err = EIO;
  try {
    err = body();
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  } catch (...) {
    err = EIO;
  }
  if (err != kReplied) fuse_reply_err(req, err);
}

// One open of a drive object: what CreateFile gave and the FileInfo every later request
// of the open sees. `file` may be null when the open succeeded without an object.
struct OpenObject {
  std::shared_ptr<File> file;
  FileInfo info;
  CreateStatus status = 0;
};

// One listing entry as the kernel gets it.
struct DirEntry {
  std::string name;
  mode_t mode = 0;
  uint64_t ino = 0;
};

// The record behind a FUSE file handle (fuse_file_info::fh) of an open file or folder.
struct Handle {
  explicit Handle(OpenObject o) : open(std::move(o)) {}
  OpenObject open;
  std::mutex mu;                  // guards entries and listed
  std::vector<DirEntry> entries;  // the folder as it was when the listing began
  bool listed = false;
};

FuseBackend& BackendOf(fuse_req_t req);
Handle* HandleOf(const fuse_file_info* fi);

// errno for an object's answer (through the NTSTATUS rules of results.h).
int ErrnoFor(const Status& status);

// The drive path of `ino`; no value for an inode the table does not hold.
std::optional<std::string> PathOfInode(FuseBackend& backend, fuse_ino_t ino);

// CreateFile for `path` as the library does it; a collision answer under supersede,
// open-if or overwrite-if opens the existing object. Returns 0 with `out` set, or errno.
int OpenPath(const Request& r, const std::string& path, const CreateData& data,
             std::optional<OpenObject>& out);
// Cleanup and CloseFile, the end of every open.
void CloseObject(FuseBackend& backend, const Context& ctx, OpenObject& open);
// A request on an open without object: reported through ErrorPrint, answered denied.
int InvalidFile(FuseBackend& backend, std::string_view operation, const OpenObject& open);
// GetFileInformation as a struct stat, and how long the kernel may keep it: not at all
// while the object says its size may still change.
int StatOf(const Request& r, OpenObject& open, uint64_t ino, struct stat* st,
           double* keepSeconds = nullptr);
fuse_entry_param EntryFor(uint64_t ino, const struct stat& st,
                          double keepSeconds = kAttributeTimeoutSeconds);

// Opens `path`, runs `op` on the object and closes it again: the sequence of a short
// Windows open. Returns open's errno or op's.
template <class Op>
int WithOpen(const Request& r, const std::string& path, const CreateData& data, Op&& op) {
  std::optional<OpenObject> open;
  if (int err = OpenPath(r, path, data, open); err != 0) return err;
  int result = EIO;
  try {
    result = op(*open);
  } catch (...) {
    CloseObject(r.backend(), r.ctx(), *open);
    throw;
  }
  CloseObject(r.backend(), r.ctx(), *open);
  return result;
}

// The handlers that change something (fuse_changes.cpp).
void OnSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi);
void OnWrite(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
             fuse_file_info* fi);
void OnMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev);
void OnMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode);
void OnCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi);
void OnUnlink(fuse_req_t req, fuse_ino_t parent, const char* name);
void OnRmdir(fuse_req_t req, fuse_ino_t parent, const char* name);
void OnRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
              const char* newname, unsigned int flags);
void OnFallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                 fuse_file_info* fi);
void OnLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname);
void OnSymlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name);
void OnSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
                int flags);
void OnRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name);

// True for open(2) flags that ask to write (O_WRONLY, O_RDWR, O_APPEND, O_TRUNC).
bool OpensForWriting(int flags);
// The open for writing of a write-protected drive: the object is opened and asked for an
// empty write, so it refuses (and logs) as it would refuse the write itself; the program
// gets EROFS from the open.
void RefuseWriteOpen(fuse_req_t req, fuse_ino_t ino, const CreateData& data);

}  // namespace zorn::binding::fuse_detail
