// The root folder of the drive: one folder per kept playlist.
#include <fmt/format.h>

#include "base/log.h"
#include "tree/zorn_root.h"

namespace zorn {
namespace {

// A folder name from the service loses its control characters, as track names do: a line
// end or an escape in a name breaks the listings of the programs that show it.
std::string WithoutControlCharacters(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

Status zornRootDir::FindFiles(const Context&, const binding::FileInfo&, std::string_view,
                              const binding::FillFunc& fill) {
  auto playlists = Playlists.Snapshot();
  for (size_t i = 0; i < playlists->size(); ++i) {
    const zornPlaylistDir& pl = *(*playlists)[i];
    if (!pl.Download) continue;
    binding::NamedStat entry;
    {
      MutexLock lock(pl.mu);
      entry.Name = fmt::format("{:02d}. {}", i, WithoutControlCharacters(pl.Name));
    }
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
