/*
 * Implements the refusing base object of the drive: every operation DeniedFile defines here goes
 * through Deny, so a subclass answers only what it overrides and every other request reaches the
 * caller as access denied. Deny logs only when the object was built with logRefusals, and returns
 * the same NT status either way. Reads and writes report zero bytes with that status.
 * FillOwnerDescriptor builds a descriptor from the process identity, filling only the parts the
 * requested flags select.
 */
#include "drive/drive_object.h"

#include "base/log.h"
#include "base/platform.h"

namespace zorn {

Status DeniedFile::Deny(std::string_view operation) const {
  // Logging is the only per-object difference; the returned status never depends on it.
  if (logRefusals_) ZLOG("{} access denied", operation);
  return Status::Nt(binding::STATUS_ACCESS_DENIED);
}

binding::IoResult DeniedFile::ReadFile(const Context&, const binding::FileInfo&, std::span<char>,
                                       int64_t) {
  // Zero bytes go with the refusal, so a caller never sees a partial transfer.
  return {0, Deny("ReadFile")};
}
binding::IoResult DeniedFile::WriteFile(const Context&, const binding::FileInfo&,
                                        std::span<const char>, int64_t) {
  return {0, Deny("WriteFile")};
}
Status DeniedFile::FlushFileBuffers(const Context&, const binding::FileInfo&) {
  return Deny("FlushFileBuffers");
}
Result<binding::Stat> DeniedFile::GetFileInformation(const Context&, const binding::FileInfo&) {
  // The refusal converts into the Result's error, so no Stat is returned.
  return Deny("GetFileInformation");
}
Status DeniedFile::FindFiles(const Context&, const binding::FileInfo&, std::string_view,
                             const binding::FillFunc&) {
  return Deny("FindFiles");
}
Status DeniedFile::SetFileTime(const Context&, const binding::FileInfo&,
                               std::optional<binding::FileTime>, std::optional<binding::FileTime>,
                               std::optional<binding::FileTime>) {
  return Deny("SetFileTime");
}
Status DeniedFile::SetFileAttributes(const Context&, const binding::FileInfo&, uint32_t) {
  return Deny("SetFileAttributes");
}
Status DeniedFile::SetEndOfFile(const Context&, const binding::FileInfo&, int64_t) {
  return Deny("SetEndOfFile");
}
Status DeniedFile::SetAllocationSize(const Context&, const binding::FileInfo&, int64_t) {
  return Deny("SetAllocationSize");
}
Status DeniedFile::LockFile(const Context&, const binding::FileInfo&, int64_t, int64_t) {
  return Deny("LockFile");
}
Status DeniedFile::UnlockFile(const Context&, const binding::FileInfo&, int64_t, int64_t) {
  return Deny("UnlockFile");
}
Status DeniedFile::GetFileSecurity(const Context&, const binding::FileInfo&, uint32_t,
                                   binding::SecurityDescriptor&) {
  return Deny("GetFileSecurity");
}
Status DeniedFile::SetFileSecurity(const Context&, const binding::FileInfo&, uint32_t,
                                   const binding::SecurityDescriptor&) {
  return Deny("SetFileSecurity");
}
Status DeniedFile::CanDeleteFile(const Context&, const binding::FileInfo&) {
  return Deny("CanDeleteFile");
}
Status DeniedFile::CanDeleteDirectory(const Context&, const binding::FileInfo&) {
  return Deny("CanDeleteDirectory");
}

// Each part is set independently, and parts not asked for keep whatever the caller passed in. For
// example, requested = OWNER | DACL sets Owner and a one-entry Dacl but leaves Group untouched.
void FillOwnerDescriptor(uint32_t requested, binding::SecurityDescriptor& sd) {
  const platform::Identity& id = platform::ProcessIdentity();
  if (requested & binding::OWNER_SECURITY_INFORMATION) sd.Owner = id.userSid;
  if (requested & binding::GROUP_SECURITY_INFORMATION) sd.Group = id.groupSid;
  // Any entries already in sd.Dacl are replaced by one allow entry that grants the process user
  // full access.
  if (requested & binding::DACL_SECURITY_INFORMATION)
    sd.Dacl = std::vector<binding::AllowEntry>{{id.userSid, binding::FILE_ALL_ACCESS}};
}

}  // namespace zorn
