// One call to the service's API, made the same way by every request the drive sends there
// (settings, catalogue, track list, listening report): the address with the user's token,
// the call's time limit under the caller's context, and one log line when it fails, which
// says whether the answer never came or broke off in its body.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "http/http.h"

namespace zorn {

class zornFs;

// The API address `prefix` (a path ending with the "?" or "&" the token follows) with the
// user's token, then `parameters` ("&name=value..."), as the service expects.
std::string ServiceAddress(const zornFs& fs, const std::string& prefix,
                           const std::string& parameters = "");

// The lines a failed call writes: `beforeBody` when no answer came (no connection, the time
// limit, a broken head), `inBody` when the answer broke off in its body; with the transport's
// message after a colon when `withMessage`.
struct ServiceCallLog {
  const char* beforeBody;
  const char* inBody;
  bool withMessage = true;
};

// Sends `req` under `parent`, bounded by `limit` when one is given, and logs a failure.
Result<http::Response, http::Error> CallService(const zornFs& fs, const Context& parent,
                                                std::optional<std::chrono::milliseconds> limit,
                                                const http::Request& req,
                                                const ServiceCallLog& log);

}  // namespace zorn
