// The test-control API under "/_control/" (documented in README.md): rules
// that change how endpoints answer, the request log, the listening reports,
// run-time changes of the data set, and a reset.
#pragma once

#include "api_context.h"
#include "exchange.h"

namespace emu {

void AddControlEndpoints(Router& router, ApiContext& ctx);

}  // namespace emu
