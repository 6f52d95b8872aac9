// The root folder of the drive: one folder per kept playlist, named by drive_naming.cpp.
#include "base/log.h"
#include "tree/zorn_root.h"

namespace zorn {

Status zornRootDir::FindFiles(const Context&, const binding::FileInfo&, std::string_view,
                              const binding::FillFunc& fill) {
  // The names the path lookup finds the folders by (drive_naming.cpp).
  const auto folders = folderNames.Current(*this);
  for (const FolderIndex::Entry& folder : folders->listed) {
    binding::NamedStat entry;
    entry.Name = folder.name;
    const auto now = std::chrono::system_clock::now();
    entry.Stat.Creation = entry.Stat.LastAccess = entry.Stat.LastWrite = now;
    entry.Stat.FileSize = 4096;
    entry.Stat.FileAttributes =
        binding::FILE_ATTRIBUTE_READONLY | binding::FILE_ATTRIBUTE_DIRECTORY;
    entry.Stat.VolumeSerialNumber = 123;
    entry.Stat.NumberOfLinks = 1;
    if (Status s = fill(entry); !s.ok()) ZLOG("find err: {}", s.ToString());
  }
  return Status::Ok();
}

Result<binding::Stat> zornRootDir::GetFileInformation(const Context&, const binding::FileInfo&) {
  binding::Stat st;
  st.Creation = std::chrono::system_clock::now();
  st.FileAttributes = binding::FILE_ATTRIBUTE_READONLY | binding::FILE_ATTRIBUTE_DIRECTORY;
  return st;
}

}  // namespace zorn
