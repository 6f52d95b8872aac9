// The service's answer to a listening report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace zorn {

struct jResp {
  std::string Status;
  std::vector<int64_t> Listened;
};

// Lays the answer body over `out` by the overlay rules: keys matched without regard to case,
// null keeps the status and empties the list, a wrong-typed value leaves its field (or list
// element) out and fails the decode; a body that is not an object fails and changes nothing.
Status DecodeAnswer(const std::string& body, jResp* out);

}  // namespace zorn
