/*
 * Ties each FUSE request to a cancellable context from the file system and supplies the helpers
 * its handlers share. A Request takes the context in its constructor and registers an interrupt
 * callback that cancels it; Disarm unregisters that callback before a reply, and the destructor
 * disarms and then cancels. OpenPath and CloseObject bracket one open with CreateFile, then
 * Cleanup and CloseFile, while StatOf and EntryFor turn an object's information into stat and
 * entry replies.
 */
#include "binding/fuse/fuse_request.h"

#include "binding/fuse/posix_stat.h"

namespace zorn::binding::fuse_detail {

Request::Request(FuseBackend& backend, fuse_req_t req) : backend_(backend), req_(req) {
  auto [ctx, cancel] = backend.fs().WithContext(backend.background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
  // The caller's pid is taken only when the library gives a caller context; otherwise ProcessId()
  // stays 0.
  if (const fuse_ctx* caller = fuse_req_ctx(req)) pid_ = static_cast<uint32_t>(caller->pid);
  armed_ = true;
  // cancel_ and armed_ are set before the callback is registered, so an interrupt that already
  // happened and fires at once can cancel, and Disarm will unregister it.
  fuse_req_interrupt_func(req_, &Request::OnInterrupt, this);
}

Request::~Request() {
  // Unregistering first keeps any interrupt callback from reaching this object while or after it
  // is torn down.
  Disarm();
  if (cancel_) cancel_();
}

void Request::Disarm() {
  // Handlers disarm before replying and the destructor disarms again; the flag makes the second
  // call do nothing.
  if (!armed_) return;
  // Waits for an interrupt callback that is running right now; none runs after this.
  fuse_req_interrupt_func(req_, nullptr, nullptr);
  armed_ = false;
}

void Request::OnInterrupt(fuse_req_t, void* self) {
  auto* request = static_cast<Request*>(self);
  if (request->cancel_) request->cancel_();
}

FuseBackend& BackendOf(fuse_req_t req) {
  return *static_cast<FuseBackend*>(fuse_req_userdata(req));
}

Handle* HandleOf(const fuse_file_info* fi) {
  return reinterpret_cast<Handle*>(fi->fh);
}

int ErrnoFor(const Status& status) {
  return ErrnoOf(ToNtStatus(status));
}

std::optional<std::string> PathOfInode(FuseBackend& backend, fuse_ino_t ino) {
  return backend.inodes().PathOf(ino);
}

int OpenPath(const Request& r, const std::string& path, const CreateData& data,
             std::optional<OpenObject>& out) {
  const bool folder = (data.CreateOptions & FILE_DIRECTORY_FILE) != 0;
  FileInfo info(path, folder, r.ProcessId());
  CreateResult result = r.backend().fs().CreateFile(r.ctx(), info, data);
  const NtStatus answer = CreateAnswer(data, result);
  // The library answers a collision under these dispositions by opening the existing
  // object; a POSIX open(O_CREAT) of an existing name means the same.
  const bool opened_existing = answer == STATUS_OBJECT_NAME_COLLISION && result.error.ok();
  // Any other non-success answer becomes the errno the handler returns.
  if (answer != STATUS_SUCCESS && !opened_existing) return ErrnoOf(answer);
  out.emplace(OpenObject{std::move(result.file), std::move(info), result.status});
  return 0;
}

void CloseObject(FuseBackend& backend, const Context& ctx, OpenObject& open) {
  // An open that succeeded without an object has nothing to clean up or close.
  if (!open.file) return;
  open.file->Cleanup(ctx, open.info);
  open.file->CloseFile(ctx, open.info);
  open.file.reset();
}

int InvalidFile(FuseBackend& backend, std::string_view operation, const OpenObject& open) {
  backend.fs().ErrorPrint(InvalidFileError(operation, open.info.Path()));
  return EACCES;
}

int StatOf(const Request& r, OpenObject& open, uint64_t ino, struct stat* st, double* keepSeconds) {
  if (!open.file) return InvalidFile(r.backend(), "GetFileInformation", open);
  Result<Stat> info = open.file->GetFileInformation(r.ctx(), open.info);
  if (!info.ok()) return ErrnoFor(info.status());
  *st = ToPosixStat(info.value(), ino, r.backend().uid(), r.backend().gid());
  // With SizeMayChange set, the timeout is 0, so the kernel asks again on every stat.
  if (keepSeconds) *keepSeconds = info->SizeMayChange ? 0.0 : kAttributeTimeoutSeconds;
  return 0;
}

fuse_entry_param EntryFor(uint64_t ino, const struct stat& st, double keepSeconds) {
  fuse_entry_param e{};
  e.ino = ino;
  e.generation = 1;
  e.attr = st;
  e.attr_timeout = keepSeconds;
  // Only the attribute timeout follows the object; the name itself is always kept for the fixed
  // time.
  e.entry_timeout = kAttributeTimeoutSeconds;
  return e;
}

}  // namespace zorn::binding::fuse_detail
