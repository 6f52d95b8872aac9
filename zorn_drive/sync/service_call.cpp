/*
 * Builds service API addresses that carry the user's token and sends requests through the
 * environment's API client, optionally under a derived context with a time limit. A failure writes
 * one log line, chosen by whether the transport broke before or during the body.
 */
#include "sync/service_call.h"

#include "base/log.h"
#include "tree/zorn_fs.h"

namespace zorn {

std::string ServiceAddress(const zornFs& fs, const std::string& prefix,
                           const std::string& parameters) {
  // E.g. prefix "/api2/x?" gives api_host + "/api2/x?token=" + token + parameters.
  return fs.env().service.api_host + prefix + "token=" + fs.root().Token + parameters;
}

Result<http::Response, http::Error> CallService(const zornFs& fs, const Context& parent,
                                                std::optional<std::chrono::milliseconds> limit,
                                                const http::Request& req,
                                                const ServiceCallLog& log) {
  Result<http::Response, http::Error> answer = [&] {
    if (!limit) return fs.env().net->Api().Do(parent, req);
    auto [ctx, cancel] = Context::WithTimeout(parent, *limit);
    Result<http::Response, http::Error> bounded = fs.env().net->Api().Do(ctx, req);
    // The derived context is cancelled once Do has returned.
    cancel();
    return bounded;
  }();
  if (!answer.ok()) {
    // An error in the http::Phase::kBody phase picks inBody; any other phase picks beforeBody.
    const char* line = answer.error().phase == http::Phase::kBody ? log.inBody : log.beforeBody;
    if (log.withMessage)
      ZLOG("{}: {}", line, answer.error().message);
    else
      ZLOG("{}", line);
  }
  return answer;
}

}  // namespace zorn
