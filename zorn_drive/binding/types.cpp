#include "binding/types.h"

#include <fmt/format.h>

namespace zorn::binding {

std::string UnixUserSid(uint32_t uid) {
  return fmt::format("S-1-22-1-{}", uid);
}
std::string UnixGroupSid(uint32_t gid) {
  return fmt::format("S-1-22-2-{}", gid);
}

}  // namespace zorn::binding
