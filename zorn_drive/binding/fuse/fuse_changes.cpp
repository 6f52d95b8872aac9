// The FUSE requests that would change the drive. Each reaches the matching drive
// operation, so the objects decide (and, on this read-only drive, refuse and log). On a
// write-protected drive the answer to every change is then EROFS, the error programs
// expect of a read-only file system; a new name is refused without asking any object.
#include <fcntl.h>
#include <linux/fs.h>

#include <chrono>
#include <span>

#include "binding/fuse/fuse_request.h"
#include "binding/fuse/posix_stat.h"

namespace zorn::binding::fuse_detail {
namespace {

CreateData ChangeData(uint32_t access, uint32_t options) {
  CreateData data;
  data.DesiredAccess = access | SYNCHRONIZE;
  data.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  data.CreateDisposition = FILE_OPEN;
  data.CreateOptions = options;
  return data;
}

// The answer to a change once the object has seen it: on a write-protected drive the
// object's refusal (or acceptance) becomes EROFS; a name that is not there stays ENOENT.
int ChangeAnswer(const FuseBackend& b, int err) {
  if (b.write_protected() && (err == 0 || err == EACCES)) return EROFS;
  return err;
}

// A new name on a write-protected drive: EEXIST when the name is taken (as a read-only
// file system answers mkdir of an existing folder), else EROFS. No object is asked, as
// there is none to ask.
int RefuseNewName(fuse_req_t req, fuse_ino_t parent, const char* name) {
  FuseBackend& b = BackendOf(req);
  auto parent_path = PathOfInode(b, parent);
  if (!parent_path) return ESTALE;
  if (!IsRequestableName(name)) return EROFS;
  Request r(b, req);
  const int err = WithOpen(r, ChildPath(*parent_path, name), ChangeData(FILE_READ_ATTRIBUTES, 0),
                           [](OpenObject&) { return 0; });
  return err == 0 ? EEXIST : EROFS;
}

// Opens `path` as the open for writing asked and puts an empty write to the object, which
// changes nothing but lets the object refuse and log as for the write itself. EROFS unless
// the path is not there.
int RefusedWrite(const Request& r, const std::string& path, const CreateData& data) {
  FuseBackend& b = r.backend();
  return ChangeAnswer(
      b, WithOpen(r, path, data, [&](OpenObject& o) {
        if (!o.file) return InvalidFile(b, "WriteFile", o);
        return ErrnoFor(o.file->WriteFile(r.ctx(), o.info, std::span<const char>(), 0).status);
      }));
}

std::optional<FileTime> RequestedTime(const struct stat& attr, int to_set, int set_flag,
                                      int now_flag, bool access) {
  if (to_set & now_flag) return std::chrono::system_clock::now();
  if (to_set & set_flag) return FromTimespec(access ? attr.st_atim : attr.st_mtim);
  return std::nullopt;
}

// The attribute changes of one setattr, in the order a Windows program would make them.
int ApplyChanges(const Request& r, OpenObject& o, const struct stat& attr, int to_set) {
  if (!o.file) return InvalidFile(r.backend(), "SetFileAttributes", o);
  File& file = *o.file;
  if (to_set & FUSE_SET_ATTR_MODE) {
    Result<Stat> current = file.GetFileInformation(r.ctx(), o.info);
    const uint32_t attributes = current.ok() ? current->FileAttributes : 0;
    Status s = file.SetFileAttributes(r.ctx(), o.info, AttributesForMode(attributes, attr.st_mode));
    if (!s.ok()) return ErrnoFor(s);
  }
  if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    SecurityDescriptor sd;
    uint32_t parts = 0;
    if (to_set & FUSE_SET_ATTR_UID) {
      sd.Owner = UnixUserSid(attr.st_uid);
      parts |= OWNER_SECURITY_INFORMATION;
    }
    if (to_set & FUSE_SET_ATTR_GID) {
      sd.Group = UnixGroupSid(attr.st_gid);
      parts |= GROUP_SECURITY_INFORMATION;
    }
    Status s = file.SetFileSecurity(r.ctx(), o.info, parts, sd);
    if (!s.ok()) return ErrnoFor(s);
  }
  if (to_set & FUSE_SET_ATTR_SIZE) {
    Status s = file.SetEndOfFile(r.ctx(), o.info, attr.st_size);
    if (!s.ok()) return ErrnoFor(s);
  }
  const auto access =
      RequestedTime(attr, to_set, FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, true);
  const auto write =
      RequestedTime(attr, to_set, FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, false);
  if (access || write) {
    Status s = file.SetFileTime(r.ctx(), o.info, std::nullopt, access, write);
    if (!s.ok()) return ErrnoFor(s);
  }
  return 0;
}

uint32_t AccessForChanges(int to_set) {
  uint32_t access = FILE_READ_ATTRIBUTES;
  if (to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME |
                FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW)) {
    access |= FILE_WRITE_ATTRIBUTES;
  }
  if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) access |= WRITE_OWNER;
  if (to_set & FUSE_SET_ATTR_SIZE) access |= GENERIC_WRITE;
  return access;
}

// Makes a new name through CreateFile, as a Windows create would, and answers the kernel
// with its entry (and, for create, the open handle).
void CreateName(fuse_req_t req, fuse_ino_t parent, const char* name, const CreateData& data,
                fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    auto parent_path = PathOfInode(b, parent);
    if (!parent_path) return ESTALE;
    if (!IsRequestableName(name)) return EINVAL;
    const std::string path = ChildPath(*parent_path, name);
    Request r(b, req);
    std::optional<OpenObject> open;
    if (int err = OpenPath(r, path, data, open); err != 0) return err;
    struct stat st {};
    int err = 0;
    // A plain create of a name that exists is no create: the object was only opened.
    if (data.CreateDisposition == FILE_CREATE && !IsNewStatus(open->status)) err = EEXIST;
    if (err == 0) err = StatOf(r, *open, 0, &st);
    if (err != 0 || fi == nullptr) CloseObject(b, r.ctx(), *open);
    if (err != 0) return err;

    const uint64_t ino = b.inodes().Remember(path);
    st.st_ino = ino;
    fuse_entry_param e = EntryFor(ino, st);
    if (fi == nullptr) {
      r.Disarm();
      if (fuse_reply_entry(req, &e) != 0) b.inodes().Forget(ino, 1);
      return kReplied;
    }
    fi->fh = b.KeepHandle(std::make_unique<Handle>(std::move(*open)));
    fi->direct_io = 1;
    r.Disarm();
    if (fuse_reply_create(req, &e, fi) != 0) {
      b.inodes().Forget(ino, 1);
      if (auto handle = b.TakeHandle(fi->fh)) CloseObject(b, r.ctx(), handle->open);
    }
    return kReplied;
  });
}

// A delete as Windows makes it: open with delete access, ask the object, and let Cleanup
// remove it when the object agreed.
void DeleteName(fuse_req_t req, fuse_ino_t parent, const char* name, bool folder) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    auto parent_path = PathOfInode(b, parent);
    if (!parent_path) return ESTALE;
    if (!IsRequestableName(name)) return ENOENT;
    Request r(b, req);
    const CreateData data =
        ChangeData(DELETE, folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
    return ChangeAnswer(b, WithOpen(r, ChildPath(*parent_path, name), data, [&](OpenObject& o) {
                          if (!o.file)
                            return InvalidFile(b, folder ? "CanDeleteDirectory" : "CanDeleteFile",
                                               o);
                          Status s = folder ? o.file->CanDeleteDirectory(r.ctx(), o.info)
                                            : o.file->CanDeleteFile(r.ctx(), o.info);
                          if (!s.ok()) return ErrnoFor(s);
                          // A write-protected drive removes nothing, whatever the object said.
                          if (!b.write_protected()) o.info.SetDeleteOnClose(true);
                          return 0;
                        }));
  });
}

}  // namespace

void OnSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Request r(b, req);
    struct stat st {};
    auto change_and_stat = [&](OpenObject& o) {
      int err = ApplyChanges(r, o, *attr, to_set);
      return err != 0 ? err : StatOf(r, o, ino, &st);
    };
    int err;
    if (fi != nullptr && HandleOf(fi) != nullptr) {
      err = change_and_stat(HandleOf(fi)->open);
    } else {
      auto path = PathOfInode(b, ino);
      if (!path) return ESTALE;
      err = WithOpen(r, *path, ChangeData(AccessForChanges(to_set), 0), change_and_stat);
    }
    err = ChangeAnswer(b, err);
    if (err != 0) return err;
    r.Disarm();
    fuse_reply_attr(req, &st, kAttributeTimeoutSeconds);
    return kReplied;
  });
}

void OnWrite(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off,
             fuse_file_info* fi) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    Handle* h = HandleOf(fi);
    Request r(b, req);
    if (!h->open.file) return InvalidFile(b, "WriteFile", h->open);
    IoResult result =
        h->open.file->WriteFile(r.ctx(), h->open.info, std::span<const char>(buf, size), off);
    if (b.write_protected()) return ChangeAnswer(b, ErrnoFor(result.status));
    if (!result.status.ok()) return ErrnoFor(result.status);
    r.Disarm();
    fuse_reply_write(req, std::min(result.bytes, size));
    return kReplied;
  });
}

void OnMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  if (BackendOf(req).write_protected()) {
    Serve(req, [&] { return RefuseNewName(req, parent, name); });
    return;
  }
  if (!S_ISREG(mode)) {
    // The drive knows files and folders only.
    fuse_reply_err(req, EPERM);
    return;
  }
  CreateName(req, parent, name,
             OpenFlagsToCreateData(O_WRONLY, FILE_CREATE, FILE_NON_DIRECTORY_FILE), nullptr);
}

void OnMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t) {
  if (BackendOf(req).write_protected()) {
    Serve(req, [&] { return RefuseNewName(req, parent, name); });
    return;
  }
  CreateData data = OpenFlagsToCreateData(O_RDONLY, FILE_CREATE, FILE_DIRECTORY_FILE);
  data.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  CreateName(req, parent, name, data, nullptr);
}

void OnCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi) {
  if (BackendOf(req).write_protected()) {
    // Only an open(O_CREAT) of a name that exists, for reading, is no change: it opens.
    bool open_existing = false;
    Serve(req, [&] {
      const int refused = RefuseNewName(req, parent, name);
      if (refused != EEXIST || (fi->flags & O_EXCL)) return refused;
      FuseBackend& b = BackendOf(req);
      auto parent_path = PathOfInode(b, parent);
      if (!parent_path) return ESTALE;
      if (OpensForWriting(fi->flags)) {
        Request r(b, req);
        return RefusedWrite(r, ChildPath(*parent_path, name),
                            OpenFlagsToCreateData(fi->flags, FILE_OPEN, FILE_NON_DIRECTORY_FILE));
      }
      open_existing = true;
      return kReplied;  // the open below replies
    });
    if (open_existing) {
      CreateName(req, parent, name,
                 OpenFlagsToCreateData(fi->flags, FILE_OPEN, FILE_NON_DIRECTORY_FILE), fi);
    }
    return;
  }
  uint32_t disposition = FILE_OPEN_IF;
  if (fi->flags & O_EXCL) {
    disposition = FILE_CREATE;
  } else if (fi->flags & O_TRUNC) {
    disposition = FILE_OVERWRITE_IF;
  }
  CreateName(req, parent, name,
             OpenFlagsToCreateData(fi->flags, disposition, FILE_NON_DIRECTORY_FILE), fi);
}

void OnUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  DeleteName(req, parent, name, false);
}

void OnRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  DeleteName(req, parent, name, true);
}

void OnRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
              const char* newname, unsigned int flags) {
  Serve(req, [&] {
    // An exchange of two names has no counterpart in a Windows rename.
    if (flags & RENAME_EXCHANGE) return EINVAL;
    FuseBackend& b = BackendOf(req);
    auto from_parent = PathOfInode(b, parent);
    auto to_parent = PathOfInode(b, newparent);
    if (!from_parent || !to_parent) return ESTALE;
    if (!IsRequestableName(name)) return ENOENT;
    if (!IsRequestableName(newname)) return EINVAL;
    const std::string from = ChildPath(*from_parent, name);
    const std::string to = ChildPath(*to_parent, newname);
    const bool replace = (flags & RENAME_NOREPLACE) == 0;
    Request r(b, req);
    int err = WithOpen(r, from, ChangeData(DELETE, 0), [&](OpenObject& o) {
      if (!o.file) return InvalidFile(b, "MoveFile", o);
      return ErrnoFor(b.fs().MoveFile(r.ctx(), o.file, o.info, to, replace));
    });
    err = ChangeAnswer(b, err);
    if (err == 0) b.inodes().Rename(from, to);
    return err;
  });
}

void OnFallocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length,
                 fuse_file_info* fi) {
  Serve(req, [&] {
    // Only a plain reservation has a Windows counterpart (the allocation size).
    if (mode != 0) return EOPNOTSUPP;
    FuseBackend& b = BackendOf(req);
    Handle* h = HandleOf(fi);
    Request r(b, req);
    if (!h->open.file) return InvalidFile(b, "SetAllocationSize", h->open);
    return ChangeAnswer(
        b, ErrnoFor(h->open.file->SetAllocationSize(r.ctx(), h->open.info, offset + length)));
  });
}

void OnLink(fuse_req_t req, fuse_ino_t, fuse_ino_t newparent, const char* newname) {
  // Neither hard nor symbolic links exist on the drive.
  if (BackendOf(req).write_protected()) {
    Serve(req, [&] { return RefuseNewName(req, newparent, newname); });
    return;
  }
  fuse_reply_err(req, EPERM);
}

void OnSymlink(fuse_req_t req, const char*, fuse_ino_t parent, const char* name) {
  if (BackendOf(req).write_protected()) {
    Serve(req, [&] { return RefuseNewName(req, parent, name); });
    return;
  }
  fuse_reply_err(req, EPERM);
}

// Extended attributes have no counterpart on the drive; on a write-protected drive
// setting or removing one is a change like any other.
void OnSetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  fuse_reply_err(req, BackendOf(req).write_protected() ? EROFS : ENOTSUP);
}

void OnRemovexattr(fuse_req_t req, fuse_ino_t, const char*) {
  fuse_reply_err(req, BackendOf(req).write_protected() ? EROFS : ENOTSUP);
}

bool OpensForWriting(int flags) {
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR || (flags & (O_APPEND | O_TRUNC)) != 0;
}

void RefuseWriteOpen(fuse_req_t req, fuse_ino_t ino, const CreateData& data) {
  Serve(req, [&] {
    FuseBackend& b = BackendOf(req);
    auto path = PathOfInode(b, ino);
    if (!path) return ESTALE;
    Request r(b, req);
    return RefusedWrite(r, *path, data);
  });
}

}  // namespace zorn::binding::fuse_detail
