#include "binding/types.h"

#include <fmt/format.h>

namespace zorn::binding {

std::string ShortenedName(std::string name) {
  if (name.size() <= kMaxNameBytes) return name;
  std::string extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.size() - dot <= 16) extension = name.substr(dot);
  size_t keep = kMaxNameBytes - extension.size();
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

std::string UnixUserSid(uint32_t uid) {
  return fmt::format("S-1-22-1-{}", uid);
}
std::string UnixGroupSid(uint32_t gid) {
  return fmt::format("S-1-22-2-{}", gid);
}

}  // namespace zorn::binding
