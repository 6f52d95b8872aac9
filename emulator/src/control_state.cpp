/*
 * Keeps the mutable test-control state behind one mutex. Rules decoded by RuleFromJson are stored
 * by AddRule under a fresh id, and TakeRule picks among them newest first. Each received request
 * is clipped and appended by Log to a log capped at kMaxLogEntries, while listening reports and
 * per-path sent byte counts build up until they are cleared. Text that may hold invalid UTF-8 goes
 * through a dump with the replace handler before it is put into JSON output. SleepFor and Stop
 * share a condition variable, so delays end early once the server stops.
 */
#include "control_state.h"

#include <chrono>

namespace emu {

namespace {

using nlohmann::json;

// Each pair becomes a two-element array, so repeated names and their order survive:
// {{"a","1"},{"a","2"}} gives [["a","1"],["a","2"]].
json PairsToJson(const FormFields& pairs) {
  json out = json::array();
  for (const auto& [k, v] : pairs) out.push_back(json::array({k, v}));
  return out;
}

// Keeps at most kMaxFieldBytes (16384) bytes, so a 20000-byte value comes back as its first 16384
// bytes; the cut may split a multi-byte character.
std::string Clip(std::string value) {
  // A copy of the head rather than resize(): GCC 12 at -O2 takes the shrinking resize for
  // a write past the short-string buffer and warns (a false positive, fatal with -Werror).
  if (value.size() > ControlState::kMaxFieldBytes)
    return std::string(value, 0, ControlState::kMaxFieldBytes);
  return value;
}

// JSON must be valid UTF-8; form values need not be. Invalid bytes are replaced.
std::string Dumpable(const std::string& s) {
  // Yields the quoted JSON string text, which RuleToJson parses back into a string value.
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// An absent or null key leaves out untouched; a value of the wrong type throws json::type_error,
// which RuleFromJson catches.
template <typename T>
void TakeOptional(const json& j, const char* key, std::optional<T>& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

template <typename T>
void TakePlain(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

}  // namespace

bool ControlRule::Matches(const std::string& req_method, const std::string& host_name,
                          const std::string& req_path) const {
  if (!method.empty() && method != req_method) return false;
  if (!host.empty() && host != host_name) return false;
  if (!path.empty() && path.back() == '*')
    return req_path.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
  return path == req_path;
}

RuleResult RuleFromJson(const json& j) {
  if (!j.is_object()) return {std::nullopt, "a rule must be a JSON object"};
  ControlRule rule;
  try {
    TakePlain(j, "path", rule.path);
    TakePlain(j, "host", rule.host);
    TakePlain(j, "method", rule.method);
    TakeOptional(j, "status", rule.status);
    if (auto it = j.find("body"); it != j.end() && !it->is_null())
      rule.body = it->is_string() ? it->get<std::string>() : it->dump();  // JSON as its text
    // Read after "body", so when both keys are given the decoded bytes replace the text body.
    if (auto it = j.find("body_base64"); it != j.end() && !it->is_null()) {
      rule.body = Base64Decode(it->get<std::string>());
      if (!rule.body) return {std::nullopt, "\"body_base64\" is not valid base64"};
    }
    TakePlain(j, "content_type", rule.content_type);
    TakePlain(j, "head_delay_ms", rule.head_delay_ms);
    TakePlain(j, "body_delay_ms", rule.body_delay_ms);
    TakeOptional(j, "drop_after_bytes", rule.drop_after_bytes);
    TakePlain(j, "no_content_length", rule.no_content_length);
    TakePlain(j, "bytes_per_second", rule.bytes_per_second);
    TakePlain(j, "ignore_range", rule.ignore_range);
    TakePlain(j, "wrong_content_range", rule.wrong_content_range);
    // The JSON key "times" fills remaining; when it is absent the default -1 (unlimited) stays.
    TakePlain(j, "times", rule.remaining);
  } catch (const json::exception& e) {
    return {std::nullopt, std::string("bad rule: ") + e.what()};
  }
  if (rule.path.empty() || rule.path.front() != '/')
    return {std::nullopt, "a rule needs a \"path\" starting with \"/\""};
  if (rule.status && (*rule.status < 100 || *rule.status > 599))
    return {std::nullopt, "\"status\" must be 100 to 599"};
  if (rule.head_delay_ms < 0 || rule.body_delay_ms < 0 || rule.bytes_per_second < 0 ||
      (rule.drop_after_bytes && *rule.drop_after_bytes < 0))
    return {std::nullopt, "delays, rates and byte counts cannot be negative"};
  // Only -1 or a positive count passes.
  if (rule.remaining == 0 || rule.remaining < -1)
    return {std::nullopt, "\"times\" must be positive (or absent)"};
  return {rule, {}};
}

json RuleToJson(const ControlRule& r) {
  json j = {{"id", r.id},
            {"path", r.path},
            {"host", r.host},
            {"method", r.method},
            {"content_type", r.content_type},
            {"head_delay_ms", r.head_delay_ms},
            {"body_delay_ms", r.body_delay_ms},
            {"no_content_length", r.no_content_length},
            {"bytes_per_second", r.bytes_per_second},
            {"ignore_range", r.ignore_range},
            {"wrong_content_range", r.wrong_content_range},
            {"times", r.remaining}};
  j["status"] = r.status ? json(*r.status) : json(nullptr);
  // Bytes that are not valid UTF-8 come back as replacement characters, so the listed body holds
  // valid text.
  j["body"] = r.body ? json::parse(Dumpable(*r.body)) : json(nullptr);
  j["drop_after_bytes"] = r.drop_after_bytes ? json(*r.drop_after_bytes) : json(nullptr);
  return j;
}

int ControlState::AddRule(ControlRule rule) {
  std::lock_guard lock(mu_);
  // Ids start at 1 and are not reused, not even after ClearRules.
  rule.id = next_rule_id_++;
  rules_.push_back(rule);
  return rule.id;
}

bool ControlState::RemoveRule(int id) {
  std::lock_guard lock(mu_);
  // erase_if returns how many it removed, so an unknown id gives false.
  return std::erase_if(rules_, [id](const ControlRule& r) { return r.id == id; }) > 0;
}

void ControlState::ClearRules() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

json ControlState::RulesJson() const {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const auto& r : rules_) out.push_back(RuleToJson(r));
  return out;
}

std::optional<ControlRule> ControlState::TakeRule(const std::string& method,
                                                  const std::string& host_name,
                                                  const std::string& path) {
  std::lock_guard lock(mu_);
  // Walking backwards makes the most recently added matching rule win.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (!it->Matches(method, host_name, path)) continue;
    // Copied before the decrement, so with times 1 the caller gets remaining 1 while the stored
    // rule is erased.
    ControlRule taken = *it;
    // A rule at -1 is never decremented. std::next(it).base() is the forward iterator to the same
    // element, and the loop returns at once after the erase.
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(std::next(it).base());
    return taken;
  }
  return std::nullopt;
}

void ControlState::Log(RequestRecord record) {
  // Clipping happens before the lock is taken, which keeps the locked section short.
  for (auto& [k, v] : record.form) v = Clip(std::move(v));
  std::lock_guard lock(mu_);
  // The counter is not reset by ClearLog, so a client's `after` cursor stays meaningful across
  // clears.
  record.seq = next_seq_++;
  log_.push_back(std::move(record));
  while (log_.size() > kMaxLogEntries) log_.pop_front();
}

json ControlState::LogJson(std::uint64_t after, const std::string& path) const {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const auto& r : log_) {
    // An `after` of 0 returns every kept entry.
    if (r.seq <= after || (!path.empty() && r.path != path)) continue;
    json entry = {{"seq", r.seq},
                  {"method", r.method},
                  {"host", r.host},
                  {"path", r.path},
                  {"query", r.query},
                  {"content_type", r.content_type},
                  {"body_size", r.body_size}};
    json headers = PairsToJson(r.headers), form = PairsToJson(r.form);
    // The dump-and-parse round trip turns invalid bytes in headers and form values into
    // replacement characters before they are embedded.
    entry["headers"] = json::parse(headers.dump(-1, ' ', false, json::error_handler_t::replace));
    entry["form"] = json::parse(form.dump(-1, ' ', false, json::error_handler_t::replace));
    out.push_back(std::move(entry));
  }
  return out;
}

void ControlState::CountSent(const std::string& path, std::int64_t bytes) {
  std::lock_guard lock(mu_);
  // A new path starts at 0 through operator[]; nothing in this class resets the totals.
  sent_[path] += bytes;
}

json ControlState::SentJson() const {
  std::lock_guard lock(mu_);
  json out = json::object();
  for (const auto& [path, bytes] : sent_) out[path] = bytes;
  return out;
}

void ControlState::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void ControlState::RecordReport(json report) {
  // Sanitized outside the lock, the same way Log does.
  report = json::parse(report.dump(-1, ' ', false, json::error_handler_t::replace));
  std::lock_guard lock(mu_);
  // Overwrites any "seq" the report already carried.
  report["seq"] = next_report_seq_++;
  reports_.push_back(std::move(report));
  // Only one report is added per call, so erasing a single oldest entry keeps the cap.
  if (reports_.size() > kMaxLogEntries) reports_.erase(reports_.begin());
}

json ControlState::ReportsJson() const {
  std::lock_guard lock(mu_);
  return json(reports_);
}

void ControlState::ClearReports() {
  std::lock_guard lock(mu_);
  reports_.clear();
}

bool ControlState::SleepFor(int milliseconds) {
  std::unique_lock lock(mu_);
  // The predicate makes wait_for return true once stopping_ is set, including when it was already
  // set before the call; negated, true means the full delay passed.
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return stopping_; });
}

void ControlState::Stop() {
  {
    // The flag is set under the lock so that a waiter cannot test the predicate between the store
    // and the notify and miss the wakeup.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
}

}  // namespace emu
