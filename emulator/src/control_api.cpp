/*
 * Registers the /_control endpoints that let tests drive the emulator: rules, the request log,
 * sent items, reports, the data set, configuration, users, playlists and confirmations. Data
 * changes run through ChangeData inside ctx.state.Write on a copy, and the copy replaces the live
 * data set only if the change and ValidateDataSet both succeed. Rules, logs and reports go to
 * ctx.control instead. Handlers capture ctx by reference, so ctx must outlive the router.
 */
#include "control_api.h"

namespace emu {

namespace {

using nlohmann::json;

// An empty or malformed body gives nullopt instead of throwing.
std::optional<json> JsonBody(const Incoming& in) {
  json doc = json::parse(in.body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Any "status" key already in extra is overwritten with "ok".
Reply Ok(json extra = json::object()) {
  extra["status"] = "ok";
  return Reply::Json(extra);
}

// Applies `change` to a copy of the data set and keeps it only when the result
// is consistent, so a bad request never leaves the emulator half changed.
template <typename F>
Reply ChangeData(ApiContext& ctx, F&& change) {
  // Returning a Reply from every path keeps the live data set untouched unless everything passed.
  // Missing keys or wrongly typed values thrown by at() or get<>() inside change become a 400.
  return ctx.state.Write([&](DataSet& data) {
    DataSet copy = data;
    try {
      if (auto error = change(copy); !error.empty()) return Reply::Error(400, error);
    } catch (const json::exception& e) {
      return Reply::Error(400, std::string("bad value: ") + e.what());
    }
    if (auto error = ValidateDataSet(copy); !error.empty()) return Reply::Error(400, error);
    data = std::move(copy);
    return Ok();
  });
}

Reply AddRules(ApiContext& ctx, const Incoming& in) {
  const auto doc = JsonBody(in);
  if (!doc) return Reply::Error(400, "expected a JSON rule or a list of rules");
  // A single object is treated as a one-item list.
  const json items = doc->is_array() ? *doc : json::array({*doc});
  std::vector<ControlRule> rules;
  for (const auto& item : items) {
    auto result = RuleFromJson(item);
    // Every rule is parsed before any is added, so one bad item leaves no rule added.
    if (!result.rule) return Reply::Error(400, result.error);
    rules.push_back(*result.rule);
  }
  json ids = json::array();
  for (auto& rule : rules) ids.push_back(ctx.control.AddRule(rule));
  return Ok({{"ids", ids}});
}

Reply RequestLog(ApiContext& ctx, const Incoming& in) {
  // A missing, unparsable or negative "after" becomes 0.
  const auto after = ParseInteger(in.Param("after")).value_or(0);
  return Reply::Json(
      ctx.control.LogJson(static_cast<std::uint64_t>(std::max(0LL, after)), in.Param("path")));
}

Reply Reset(ApiContext& ctx) {
  ctx.control.ClearRules();
  ctx.control.ClearLog();
  ctx.control.ClearReports();
  // The rules, log and reports are cleared before the data set is reset.
  ctx.state.Reset();
  return Ok();
}

Reply ReplaceData(ApiContext& ctx, const Incoming& in) {
  const auto doc = JsonBody(in);
  if (!doc) return Reply::Error(400, "expected a data set in JSON");
  auto result = DataSetFromJson(*doc);
  if (!result.data) return Reply::Error(400, result.error);
  // Even a fully parsed data set still goes through ChangeData's validation before it replaces the
  // current one.
  return ChangeData(ctx, [&](DataSet& data) {
    data = std::move(*result.data);
    return std::string();
  });
}

Reply Config(ApiContext& ctx, const Incoming& in) {
  const auto doc = JsonBody(in);
  if (!doc || !doc->is_object()) return Reply::Error(400, "expected a JSON object");
  return ChangeData(ctx, [&](DataSet& data) {
    // Only the keys present change. For example, {"audio_seconds": 30} leaves min_version alone,
    // and "demo_user" sets demo_login.
    if (doc->contains("min_version")) data.min_version = doc->at("min_version").get<int>();
    if (doc->contains("audio_seconds")) data.audio_seconds = doc->at("audio_seconds").get<int>();
    if (doc->contains("audio_tags")) data.audio_tags = doc->at("audio_tags").get<bool>();
    if (doc->contains("demo_user")) data.demo_login = doc->at("demo_user").get<std::string>();
    return std::string();
  });
}

Reply ChangeUser(ApiContext& ctx, const Incoming& in) {
  const auto doc = JsonBody(in);
  if (!doc || !doc->is_object()) return Reply::Error(400, "expected a JSON object");
  const std::string login = in.matches.at(0);
  return ChangeData(ctx, [&](DataSet& data) -> std::string {
    User* user = data.FindUserByLogin(login);
    // An unknown login yields 400 through ChangeData, not 404.
    if (!user) return "no user " + login;
    const json& j = *doc;
    if (j.contains("uid")) user->uid = j.at("uid").get<std::int64_t>();
    if (j.contains("format")) user->format = j.at("format").get<std::string>();
    if (j.contains("token")) user->token = j.at("token").get<std::string>();
    if (j.contains("password")) user->password = j.at("password").get<std::string>();
    if (j.contains("email")) user->email = j.at("email").get<std::string>();
    if (j.contains("status")) user->status_name = j.at("status").get<std::string>();
    // "playlists" replaces the whole catalogue. Each entry needs string "id" and "category"
    // fields, or the whole change is rejected.
    if (j.contains("playlists")) {
      user->catalogue.clear();
      for (const auto& entry : j.at("playlists"))
        user->catalogue.push_back(
            {entry.at("id").get<std::string>(), entry.at("category").get<std::string>()});
    }
    return {};
  });
}

Reply ChangePlaylist(ApiContext& ctx, const Incoming& in) {
  const auto doc = JsonBody(in);
  if (!doc || !doc->is_object()) return Reply::Error(400, "expected a JSON object");
  const std::string id = in.matches.at(0);
  return ChangeData(ctx, [&](DataSet& data) -> std::string {
    Playlist* p = data.FindPlaylist(id);
    // An unknown id adds a new playlist built from that id, so this call both creates and updates.
    if (!p) {
      data.playlists.push_back({id, id, "", {}});
      p = &data.playlists.back();
    }
    const json& j = *doc;
    if (j.contains("name")) p->name = j.at("name").get<std::string>();
    if (j.contains("owner")) p->owner = j.at("owner").get<std::string>();
    if (j.contains("tracks")) p->track_ids = j.at("tracks").get<std::vector<std::string>>();
    return {};
  });
}

Reply Confirm(ApiContext& ctx, const Incoming& in) {
  const auto doc = JsonBody(in);
  // Without a login the demo user is used; otherwise the value may match a login or an email.
  const std::string login = doc && doc->is_object() ? doc->value("login", "") : "";
  const auto token = ctx.state.Read([&](const DataSet& d) -> std::optional<std::string> {
    const User* user = login.empty() ? d.DemoUser() : d.FindUserByLoginOrEmail(login);
    if (!user) return std::nullopt;
    return user->token;
  });
  if (!token) return Reply::Error(404, "no such user");
  // The token is read under Read and Confirm is called after it, with the 1–128 character code
  // from the path.
  ctx.state.Confirm(in.matches.at(0), *token);
  return Ok();
}

}  // namespace

void AddControlEndpoints(Router& r, ApiContext& ctx) {
  r.ControlPost("/_control/rules", [&ctx](const Incoming& in) { return AddRules(ctx, in); });
  r.ControlGet("/_control/rules",
               [&ctx](const Incoming&) { return Reply::Json(ctx.control.RulesJson()); });
  r.ControlDelete("/_control/rules", [&ctx](const Incoming&) {
    ctx.control.ClearRules();
    return Ok();
  });
  r.ControlDelete("/_control/rules/([0-9]+)", [&ctx](const Incoming& in) {
    // A numeric id that RemoveRule does not know also yields 404.
    const auto id = ParseInteger(in.matches.at(0));
    return id && ctx.control.RemoveRule(static_cast<int>(*id)) ? Ok()
                                                               : Reply::Error(404, "no such rule");
  });
  r.ControlGet("/_control/requests", [&ctx](const Incoming& in) { return RequestLog(ctx, in); });
  r.ControlDelete("/_control/requests", [&ctx](const Incoming&) {
    ctx.control.ClearLog();
    return Ok();
  });
  r.ControlGet("/_control/sent",
               [&ctx](const Incoming&) { return Reply::Json(ctx.control.SentJson()); });
  r.ControlGet("/_control/reports",
               [&ctx](const Incoming&) { return Reply::Json(ctx.control.ReportsJson()); });
  r.ControlDelete("/_control/reports", [&ctx](const Incoming&) {
    ctx.control.ClearReports();
    return Ok();
  });
  r.ControlPost("/_control/reset", [&ctx](const Incoming&) { return Reset(ctx); });
  r.ControlGet("/_control/data", [&ctx](const Incoming&) {
    return Reply::Json(ctx.state.Read([](const DataSet& d) { return DataSetToJson(d); }));
  });
  r.ControlPost("/_control/data", [&ctx](const Incoming& in) { return ReplaceData(ctx, in); });
  r.ControlPost("/_control/config", [&ctx](const Incoming& in) { return Config(ctx, in); });
  r.ControlPost("/_control/users/([^/]+)",
                [&ctx](const Incoming& in) { return ChangeUser(ctx, in); });
  r.ControlPost("/_control/playlists/([A-Za-z0-9_-]+)",
                [&ctx](const Incoming& in) { return ChangePlaylist(ctx, in); });
  r.ControlPost("/_control/confirm/([0-9A-Za-z]{1,128})",
                [&ctx](const Incoming& in) { return Confirm(ctx, in); });
}

}  // namespace emu
