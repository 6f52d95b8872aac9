// One request and its answer as the endpoints see them, and the router that
// wraps every endpoint: it reads the request (form fields in the order sent),
// logs it, applies the test-control rule that matches, runs the endpoint and
// delivers the answer with the rule's delays, throttling or cut-offs.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio_cache.h"
#include "control_state.h"
#include "forms.h"

namespace emu {

struct Incoming {
  std::string method;
  std::string host;       // the Host header as sent
  std::string host_name;  // lower case, without the port
  std::string path;
  std::string query;  // raw, as sent
  FormFields query_params;
  FormFields headers;
  FormFields form;   // multipart or urlencoded fields in order
  std::string body;  // raw body unless multipart
  std::string content_type;
  std::vector<std::string> matches;  // groups of the route pattern
  const httplib::Request* request = nullptr;

  std::string Param(const std::string& key) const;  // query parameter or ""
  std::string Field(const std::string& key) const;  // form field or ""
  std::string Header(const std::string& key) const;
};

// The service's answer to a request whose token names no user, on every API.
inline constexpr const char* kInvalidToken = "Invalid token";

struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::optional<AudioFile> file;  // served from disk, with Range support

  static Reply Json(const nlohmann::json& j, int status = 200);
  static Reply Text(std::string text, std::string content_type, int status = 200);
  static Reply Error(int status, const std::string& message);  // {"status":"error",...}
};

using Endpoint = std::function<Reply(const Incoming&)>;

class Router {
 public:
  Router(httplib::Server& server, ControlState& control) : server_(server), control_(control) {}

  // Service endpoints: logged and subject to the control rules.
  void Get(const std::string& pattern, Endpoint endpoint);
  void Post(const std::string& pattern, Endpoint endpoint);

  // Control endpoints: neither logged nor steerable.
  void ControlGet(const std::string& pattern, Endpoint endpoint);
  void ControlPost(const std::string& pattern, Endpoint endpoint);
  void ControlDelete(const std::string& pattern, Endpoint endpoint);

 private:
  void Serve(Incoming& in, const Endpoint& endpoint, bool steerable, httplib::Response& res);

  httplib::Server& server_;
  ControlState& control_;
};

}  // namespace emu
