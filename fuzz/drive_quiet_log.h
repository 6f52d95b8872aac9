// The drive's log lines would flood the fuzzer's output; they go to /dev/null instead.
#pragma once

#include <fcntl.h>

#include "base/log.h"

namespace zorn::fuzz {

inline void QuietDriveLog() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  zorn::log::RedirectForTest(fd);
}

}  // namespace zorn::fuzz
