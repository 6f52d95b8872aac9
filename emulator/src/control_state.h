// What the tests steer and read back: rules that change how an endpoint
// answers, the bounded log of received requests, and the listening reports
// received. Thread-safe; shared by every request thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "forms.h"

namespace emu {

struct ControlRule {
  int id = 0;
  std::string path;    // exact request path, or a prefix when it ends with "*"
  std::string host;    // optional: host name (no port) the request must name
  std::string method;  // optional: "GET", "POST", ...
  std::optional<int> status;
  // Replaces the answer; the endpoint is not run. Sent as "body" (text, or any
  // JSON value sent as its text) or "body_base64" (any bytes, e.g. bad UTF-8).
  std::optional<std::string> body;
  std::string content_type;                      // of a replaced body; "text/plain" when empty
  int head_delay_ms = 0;                         // before the status line and headers
  int body_delay_ms = 0;                         // after the headers, before the first body byte
  std::optional<std::int64_t> drop_after_bytes;  // close the connection after this many
  bool no_content_length = false;     // send no length; the end of the body closes the connection
  std::int64_t bytes_per_second = 0;  // throttle the body; 0: as fast as possible
  // A file answer to a Range request: the whole body with 200, as a host without range
  // support sends it, or the asked slice with 206 and a Content-Range whose total is one
  // byte more than the file's, as a broken host or proxy would.
  bool ignore_range = false;
  bool wrong_content_range = false;
  int remaining = -1;  // requests the rule still applies to; -1: until removed

  bool Matches(const std::string& method, const std::string& host_name,
               const std::string& path) const;
};

// Decodes a rule sent to the control API; an error text on bad input.
struct RuleResult {
  std::optional<ControlRule> rule;
  std::string error;
};
RuleResult RuleFromJson(const nlohmann::json& j);
nlohmann::json RuleToJson(const ControlRule& rule);

struct RequestRecord {
  std::uint64_t seq = 0;
  std::string method;
  std::string host;  // the Host header as sent
  std::string path;
  std::string query;  // raw, as sent
  FormFields headers;
  FormFields form;  // multipart or urlencoded fields, in the order sent
  std::string content_type;
  std::size_t body_size = 0;
};

class ControlState {
 public:
  static constexpr std::size_t kMaxLogEntries = 2000;
  static constexpr std::size_t kMaxFieldBytes = 16 * 1024;

  int AddRule(ControlRule rule);
  bool RemoveRule(int id);
  void ClearRules();
  nlohmann::json RulesJson() const;
  // The newest rule matching the request, counted as used.
  std::optional<ControlRule> TakeRule(const std::string& method, const std::string& host_name,
                                      const std::string& path);

  void Log(RequestRecord record);
  // Entries with seq > `after`, optionally only those of `path`.
  nlohmann::json LogJson(std::uint64_t after, const std::string& path) const;
  void ClearLog();

  // Body bytes handed to the connection per request path (what a benchmark counts as
  // sent, whether the client read them or closed the connection first).
  void CountSent(const std::string& path, std::int64_t bytes);
  nlohmann::json SentJson() const;

  void RecordReport(nlohmann::json report);
  nlohmann::json ReportsJson() const;
  void ClearReports();

  // Sleeps unless the server is stopping; false when it is (or began to).
  bool SleepFor(int milliseconds);
  void Stop();

 private:
  mutable std::mutex mu_;
  std::vector<ControlRule> rules_;            // guarded by mu_
  int next_rule_id_ = 1;                      // guarded by mu_
  std::deque<RequestRecord> log_;             // guarded by mu_
  std::uint64_t next_seq_ = 1;                // guarded by mu_
  std::vector<nlohmann::json> reports_;       // guarded by mu_
  std::uint64_t next_report_seq_ = 1;         // guarded by mu_
  bool stopping_ = false;                     // guarded by mu_
  std::map<std::string, std::int64_t> sent_;  // guarded by mu_
  std::condition_variable stop_cv_;
};

}  // namespace emu
