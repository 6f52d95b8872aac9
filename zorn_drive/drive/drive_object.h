// The base of every object on the drive: the drive is read-only, so every operation is
// refused unless an object answers it. Objects choose whether a refusal is logged
// ("WriteFile access denied") — track files and the static file log them, folders do not.
#pragma once

#include <string_view>

#include "binding/file_system.h"

namespace zorn {

class DeniedFile : public binding::File {
 public:
  explicit DeniedFile(bool logRefusals) : logRefusals_(logRefusals) {}

  binding::IoResult ReadFile(const Context& ctx, const binding::FileInfo& fi,
                             std::span<char> buffer, int64_t offset) override;
  binding::IoResult WriteFile(const Context& ctx, const binding::FileInfo& fi,
                              std::span<const char> data, int64_t offset) override;
  Status FlushFileBuffers(const Context& ctx, const binding::FileInfo& fi) override;
  Result<binding::Stat> GetFileInformation(const Context& ctx,
                                           const binding::FileInfo& fi) override;
  Status FindFiles(const Context& ctx, const binding::FileInfo& fi, std::string_view pattern,
                   const binding::FillFunc& fill) override;
  Status SetFileTime(const Context& ctx, const binding::FileInfo& fi,
                     std::optional<binding::FileTime> creation,
                     std::optional<binding::FileTime> last_access,
                     std::optional<binding::FileTime> last_write) override;
  Status SetFileAttributes(const Context& ctx, const binding::FileInfo& fi,
                           uint32_t attributes) override;
  Status SetEndOfFile(const Context& ctx, const binding::FileInfo& fi, int64_t length) override;
  Status SetAllocationSize(const Context& ctx, const binding::FileInfo& fi,
                           int64_t length) override;
  Status LockFile(const Context& ctx, const binding::FileInfo& fi, int64_t offset,
                  int64_t length) override;
  Status UnlockFile(const Context& ctx, const binding::FileInfo& fi, int64_t offset,
                    int64_t length) override;
  Status GetFileSecurity(const Context& ctx, const binding::FileInfo& fi, uint32_t requested,
                         binding::SecurityDescriptor& sd) override;
  Status SetFileSecurity(const Context& ctx, const binding::FileInfo& fi, uint32_t parts,
                         const binding::SecurityDescriptor& sd) override;
  Status CanDeleteFile(const Context& ctx, const binding::FileInfo& fi) override;
  Status CanDeleteDirectory(const Context& ctx, const binding::FileInfo& fi) override;
  void Cleanup(const Context& ctx, const binding::FileInfo& fi) override {}
  void CloseFile(const Context& ctx, const binding::FileInfo& fi) override {}

 protected:
  // Access denied, logged as "<operation> access denied" when this object logs refusals.
  Status Deny(std::string_view operation) const;

 private:
  const bool logRefusals_;
};

// The descriptor of a file the service's user owns with full access: owner, group and one
// allow entry, each only when `requested` asks for it.
void FillOwnerDescriptor(uint32_t requested, binding::SecurityDescriptor& sd);

}  // namespace zorn
