// The static "desktop.ini" that every folder of the drive answers: it sets the folder type
// to the generic one in the Windows shell. A new object is made for every open.
#pragma once

#include <string>

#include "drive/drive_object.h"

namespace zorn {

class zornStatic : public DeniedFile {
 public:
  static constexpr std::string_view kDesktopIni = "[ViewState]\nMode=\nVid=\nFolderType=Generic";

  explicit zornStatic(std::string contents)
      : DeniedFile(/*logRefusals=*/true), Contents(std::move(contents)) {}

  binding::IoResult ReadFile(const Context& ctx, const binding::FileInfo& fi,
                             std::span<char> buffer, int64_t offset) override;
  Result<binding::Stat> GetFileInformation(const Context& ctx,
                                           const binding::FileInfo& fi) override;
  Status GetFileSecurity(const Context& ctx, const binding::FileInfo& fi, uint32_t requested,
                         binding::SecurityDescriptor& sd) override;

  const std::string Contents;

 protected:
  // The information of a read-only file of these contents, with all its times at `time`.
  binding::Stat InfoAt(binding::FileTime time) const;
};

}  // namespace zorn
