// A track file of the drive: its information and security. Reads are in read_file.cpp.
#include <cstdio>

#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// "YYYY-MM-DD HH:MM:SS" read as UTC; nothing for any other form.
std::optional<binding::FileTime> ParseAddDate(std::string_view text) {
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  std::string rfc(text);
  rfc[10] = 'T';
  rfc += 'Z';
  json::TimePoint t;
  if (!json::ParseTime(rfc, &t)) return std::nullopt;
  return t;
}

}  // namespace

std::pair<binding::Stat, Status> zornFile::TrackInfo() {
  MutexLock lock(mu);
  binding::Stat info;
  info.FileSize = ShownSize();
  // Until a transfer announced the track's length, the size is the listed one, which the
  // announced one may replace: nobody keeps it meanwhile.
  info.SizeMayChange = HeadSize <= 0;
  info.FileAttributes = binding::FILE_ATTRIBUTE_READONLY | binding::FILE_ATTRIBUTE_NORMAL;
  info.NumberOfLinks = 1;
  Status error;
  if (auto time = ParseAddDate(AddDate)) {
    info.Creation = info.LastAccess = info.LastWrite = *time;
  } else {
    error = Status::InvalidArgument("parsing time \"" + AddDate.str() + "\": not a date");
  }
  return {info, error};
}

// An add date that cannot be read (none, "0000-00-00 00:00:00", a fraction of a second)
// leaves the times out, as the folder listing does; refusing the information would keep
// the track from ever being opened.
Result<binding::Stat> zornFile::GetFileInformation(const Context&, const binding::FileInfo&) {
  return TrackInfo().first;
}

Status zornFile::GetFileSecurity(const Context&, const binding::FileInfo&, uint32_t requested,
                                 binding::SecurityDescriptor& sd) {
  FillOwnerDescriptor(requested, sd);
  return Status::Ok();
}

}  // namespace zorn
