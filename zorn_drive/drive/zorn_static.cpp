/*
 * Serves a fixed in-memory file: reads copy from Contents starting at an offset, and its
 * information reports a read-only file of Contents' size with every time set to one fixed moment.
 * The security answer is filled by the owner descriptor for whatever parts are requested.
 */
#include "drive/zorn_static.h"

#include <algorithm>
#include <cstring>

#include "base/json_fields.h"

namespace zorn {
namespace {

// The fixed time of the static file, 2018-10-20 20:50:38 UTC.
binding::FileTime StaticTime() {
  json::TimePoint t;
  json::ParseTime("2018-10-20T20:50:38Z", &t);
  return t;
}

}  // namespace

binding::IoResult zornStatic::ReadFile(const Context&, const binding::FileInfo&,
                                       std::span<char> buffer, int64_t offset) {
  // A negative offset, or one at or past the end, reads nothing: with 40 bytes of Contents, offset
  // 40 gives zero bytes and end of file.
  if (offset < 0 || static_cast<uint64_t>(offset) >= Contents.size())
    return {0, binding::EndOfFile()};
  // With 40 bytes, offset 30 and a 16-byte buffer: min(16, 10) = 10 bytes are copied.
  size_t n = std::min(buffer.size(), Contents.size() - static_cast<size_t>(offset));
  std::memcpy(buffer.data(), Contents.data() + offset, n);
  return {n, Status::Ok()};
}

Result<binding::Stat> zornStatic::GetFileInformation(const Context&, const binding::FileInfo&) {
  // Computed on the first call only; later calls reuse the parsed time.
  static const binding::FileTime kTime = StaticTime();
  return InfoAt(kTime);
}

binding::Stat zornStatic::InfoAt(binding::FileTime time) const {
  binding::Stat st;
  st.Creation = st.LastAccess = st.LastWrite = time;
  st.FileAttributes = binding::FILE_ATTRIBUTE_READONLY | binding::FILE_ATTRIBUTE_NORMAL;
  st.FileSize = static_cast<int64_t>(Contents.size());
  st.NumberOfLinks = 1;
  return st;
}

Status zornStatic::GetFileSecurity(const Context&, const binding::FileInfo&, uint32_t requested,
                                   binding::SecurityDescriptor& sd) {
  FillOwnerDescriptor(requested, sd);
  return Status::Ok();
}

}  // namespace zorn
