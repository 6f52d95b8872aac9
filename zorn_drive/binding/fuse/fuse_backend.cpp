// The read side of the FUSE backend (names, attributes, reads, listings, volume figures)
// and the request table. The handlers that change something are in fuse_changes.cpp.
#include "binding/fuse/fuse_backend.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "binding/fuse/fuse_request.h"
#include "binding/fuse/posix_stat.h"

namespace zorn::binding {
namespace {

using namespace fuse_detail;

// The inode number the kernel gets for listing entries it has not looked up yet.
constexpr uint64_t kUnknownIno = 0xffffffff;

CreateData QueryData() {
  CreateData data;
  data.DesiredAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  data.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  data.CreateDisposition = FILE_OPEN;
  return data;
}

CreateData ListData() {
  CreateData data = QueryData();
  data.DesiredAccess |= FILE_READ_DATA;  // FILE_LIST_DIRECTORY
  data.CreateOptions = FILE_DIRECTORY_FILE;
  return data;
}

void OnInit(void*, fuse_conn_info* conn) {
  // Truncation on open arrives as a separate size change, which the objects refuse.
  conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    auto parent_path = PathOfInode(b, parent);
    if (!parent_path) return ESTALE;
    if (!IsRequestableName(name)) return ENOENT;
    const std::string path = ChildPath(*parent_path, name);
    Request r(b, req);
    struct stat st {};
    double keep = kAttributeTimeoutSeconds;
    int err =
        WithOpen(r, path, QueryData(), [&](OpenObject& o) { return StatOf(r, o, 0, &st, &keep); });
    if (err != 0) return err;
    const uint64_t ino = b.inodes().Remember(path);
    st.st_ino = ino;
    fuse_entry_param e = EntryFor(ino, st, keep);
    r.Disarm();
    if (fuse_reply_entry(req, &e) != 0) b.inodes().Forget(ino, 1);
    return kReplied;
  });
}

void OnForget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  BackendOf(req).inodes().Forget(ino, nlookup);
  fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  FuseBackend& b = BackendOf(req);
  for (size_t i = 0; i < count; ++i) b.inodes().Forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Request r(b, req);
    struct stat st {};
    double keep = kAttributeTimeoutSeconds;
    int err;
    if (fi != nullptr && HandleOf(fi) != nullptr) {
      err = StatOf(r, HandleOf(fi)->open, ino, &st, &keep);
    } else {
      auto path = PathOfInode(b, ino);
      if (!path) return ESTALE;
      err = WithOpen(r, *path, QueryData(),
                     [&](OpenObject& o) { return StatOf(r, o, ino, &st, &keep); });
    }
    if (err != 0) return err;
    r.Disarm();
    fuse_reply_attr(req, &st, keep);
    return kReplied;
  });
}

// Opens the object of `ino` and hands the kernel a handle that keeps it until release.
void OpenHandle(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, const CreateData& data) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    auto path = PathOfInode(b, ino);
    if (!path) return ESTALE;
    Request r(b, req);
    std::optional<OpenObject> open;
    if (int err = OpenPath(r, *path, data, open); err != 0) return err;
    // Held before the reply: the release may arrive on another worker at once.
    fi->fh = b.KeepHandle(std::make_unique<Handle>(std::move(*open)));
    // Every read() reaches ReadFile with the size the program asked for.
    fi->direct_io = (data.CreateOptions & FILE_DIRECTORY_FILE) == 0;
    r.Disarm();
    if (fuse_reply_open(req, fi) != 0) {
      // The caller is gone and no release follows: end the open here.
      if (auto handle = b.TakeHandle(fi->fh)) CloseObject(b, r.ctx(), handle->open);
    }
    return kReplied;
  });
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const CreateData data = OpenFlagsToCreateData(fi->flags, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (BackendOf(req).write_protected() && OpensForWriting(fi->flags)) {
    RefuseWriteOpen(req, ino, data);
    return;
  }
  OpenHandle(req, ino, fi, data);
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  OpenHandle(req, ino, fi, ListData());
}

// Cleanup and CloseFile for the handle's open, then the handle goes.
void ReleaseHandle(fuse_req_t req, fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    if (std::unique_ptr<Handle> handle = b.TakeHandle(fi->fh)) {
      auto [ctx, cancel] = b.fs().WithContext(b.background());
      CloseObject(b, ctx, handle->open);
      cancel();
    }
    return 0;
  });
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  ReleaseHandle(req, fi);
}
void OnReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  ReleaseHandle(req, fi);
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Handle* h = HandleOf(fi);
    if (!h->open.file) return InvalidFile(b, "ReadFile", h->open);
    // One buffer per worker thread, grown to the largest read it has served.
    thread_local std::vector<char> buffer;
    if (buffer.size() < size) buffer.resize(size);
    const std::span<char> into(buffer.data(), size);
    // A read of bytes that are there never waits: it needs no cancellable context and no
    // interrupt of its own (each costs the library's session lock twice, on every read).
    std::optional<IoResult> result =
        h->open.file->ReadWithoutWaiting(b.background(), h->open.info, into, off);
    std::optional<Request> waiting;
    if (!result) {
      waiting.emplace(b, req);
      result = h->open.file->ReadFile(waiting->ctx(), h->open.info, into, off);
    }
    const NtStatus answer = ReadAnswer(result->status);
    if (answer != STATUS_SUCCESS) return ErrnoOf(answer);
    if (waiting) waiting->Disarm();
    fuse_reply_buf(req, buffer.data(), std::min(result->bytes, size));
    return kReplied;
  });
}

void OnFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Handle* h = HandleOf(fi);
    Request r(b, req);
    if (!h->open.file) return InvalidFile(b, "FlushFileBuffers", h->open);
    return ErrnoFor(h->open.file->FlushFileBuffers(r.ctx(), h->open.info));
  });
}

// Takes the folder's entries from FindFiles: "." and ".." first, then the objects' entries
// under names the kernel accepts.
int LoadListing(const Request& r, fuse_ino_t ino, Handle& h) {
  if (!h.open.file) return InvalidFile(r.backend(), "FindFiles", h.open);
  std::vector<DirEntry> entries;
  entries.push_back({".", S_IFDIR, ino});
  entries.push_back({"..", S_IFDIR, kUnknownIno});
  InodeTable& inodes = r.backend().inodes();
  const std::string& folder = h.open.info.Path();
  Status status = h.open.file->FindFiles(r.ctx(), h.open.info, "*", [&](const NamedStat& entry) {
    std::string name = ListingName(entry.Name);
    if (name.empty()) return Status::Ok();
    const bool is_folder = (entry.Stat.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const uint64_t known = inodes.Find(ChildPath(folder, name));
    const mode_t mode = is_folder ? S_IFDIR : S_IFREG;
    entries.push_back({std::move(name), mode, known ? known : kUnknownIno});
    return Status::Ok();
  });
  if (!status.ok()) return ErrnoFor(status);
  h.entries = std::move(entries);
  h.listed = true;
  return 0;
}

// Fills a reply buffer of `size` bytes with the handle's entries from `off` on; takes the
// listing from the object first when the listing starts over.
int FillListing(const Request& r, fuse_ino_t ino, Handle& h, size_t size, off_t off,
                std::vector<char>& buffer) {
  std::lock_guard lock(h.mu);
  // A listing from the start (also after rewinddir) asks the object again.
  if (off == 0 || !h.listed) {
    if (int err = LoadListing(r, ino, h); err != 0) return err;
  }
  buffer.resize(size);
  size_t used = 0;
  for (size_t i = static_cast<size_t>(off); i < h.entries.size(); ++i) {
    const DirEntry& entry = h.entries[i];
    struct stat st {};
    st.st_ino = entry.ino;
    st.st_mode = entry.mode;
    size_t need = fuse_add_direntry(r.req(), buffer.data() + used, size - used, entry.name.c_str(),
                                    &st, static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  buffer.resize(used);
  return 0;
}

void OnReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Request r(b, req);
    std::vector<char> buffer;
    if (int err = FillListing(r, ino, *HandleOf(fi), size, off, buffer); err != 0) return err;
    // From the reply on, the program may close the folder and its handle may go: the
    // handle's lock was released above.
    r.Disarm();
    fuse_reply_buf(req, buffer.data(), buffer.size());
    return kReplied;
  });
}

void OnFsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
  OnFsync(req, ino, datasync, fi);
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Request r(b, req);
    Result<FreeSpace> space = b.fs().GetDiskFreeSpace(r.ctx());
    if (!space.ok()) return ErrnoFor(space.status());
    Result<VolumeInformation> volume = b.fs().GetVolumeInformation(r.ctx());
    if (!volume.ok()) return ErrnoFor(volume.status());
    struct statvfs sv = ToStatvfs(space.value(), volume.value());
    r.Disarm();
    fuse_reply_statfs(req, &sv);
    return kReplied;
  });
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.forget = OnForget;
  ops.forget_multi = OnForgetMulti;
  ops.getattr = OnGetattr;
  ops.setattr = OnSetattr;
  ops.mknod = OnMknod;
  ops.mkdir = OnMkdir;
  ops.unlink = OnUnlink;
  ops.rmdir = OnRmdir;
  ops.symlink = OnSymlink;
  ops.rename = OnRename;
  ops.link = OnLink;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.write = OnWrite;
  ops.release = OnRelease;
  ops.fsync = OnFsync;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.releasedir = OnReleasedir;
  ops.fsyncdir = OnFsyncdir;
  ops.statfs = OnStatfs;
  ops.create = OnCreate;
  ops.fallocate = OnFallocate;
  ops.setxattr = OnSetxattr;
  ops.removexattr = OnRemovexattr;
  return ops;
}

}  // namespace

FuseBackend::FuseBackend(std::shared_ptr<FileSystem> fs, uid_t uid, gid_t gid, bool write_protected)
    : fs_(std::move(fs)), uid_(uid), gid_(gid), write_protected_(write_protected) {}

FuseBackend::~FuseBackend() {
  for (auto& [fh, handle] : handles_) {
    auto [ctx, cancel] = fs_->WithContext(background_);
    CloseObject(*this, ctx, handle->open);
    cancel();
  }
}

uint64_t FuseBackend::KeepHandle(std::unique_ptr<Handle> handle) {
  const auto fh = reinterpret_cast<uint64_t>(handle.get());
  std::lock_guard lock(handles_mu_);
  handles_.emplace(fh, std::move(handle));
  return fh;
}

std::unique_ptr<Handle> FuseBackend::TakeHandle(uint64_t fh) {
  std::lock_guard lock(handles_mu_);
  auto node = handles_.extract(fh);
  return node.empty() ? nullptr : std::move(node.mapped());
}

const fuse_lowlevel_ops& FuseBackend::Operations() {
  static const fuse_lowlevel_ops ops = MakeOperations();
  return ops;
}

}  // namespace zorn::binding
