// The endpoints the front end calls (sign-in, user details, drive settings,
// playlist list), the pages it opens in the browser, and the pictures.
#pragma once

#include "api_context.h"
#include "exchange.h"

namespace emu {

// Lower-case hex MD5 of `text`, as the browser sign-in pairs its two keys.
std::string Md5Hex(const std::string& text);

void AddWebEndpoints(Router& router, ApiContext& ctx);

}  // namespace emu
