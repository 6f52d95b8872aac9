// Settings and version check: the one request that may tell the service to stop.
#include "sync/settings.h"

#include <string>

#include "base/log.h"
#include "sync/service_call.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

constexpr int kVersion = 3;

}  // namespace

bool zornFs::LoadSettings() {
  switch (FetchSettings(*this, TaskContext())) {
    case SettingsAnswer::kStored:
      return true;
    case SettingsAnswer::kFailed:
      return false;
    case SettingsAnswer::kMustUpdate:
      SendMessage("close",
                  "Version is outdated, please visit " + env_.service.site_address + " to update");
      ZFATAL("must update version");
    case SettingsAnswer::kExpired:
      SendMessage("relogin", "Session expired, please login again");
      ZFATAL("token expired");
  }
  return false;
}

SettingsAnswer FetchSettings(zornFs& fs, const Context& parent) {
  const DriveEnv& env = fs.env();
  zornRootDir& root = fs.root();
  http::Request req;
  req.url = ServiceAddress(fs, "/api2/zorn_drive_win?", "&version=" + std::to_string(kVersion));
  // The settings request has no limit of its own in the service's design; a start-up that
  // hangs forever on a silent server helps nobody, so it gets a generous one (Timing).
  Result<http::Response, http::Error> answer =
      CallService(fs, parent, env.timing.settingsLimit, req,
                  {"cannot load settings", "cannot read settings", /*withMessage=*/false});
  if (!answer.ok()) return SettingsAnswer::kFailed;
  const std::string& body = answer->body;
  if (body == "must_update") return SettingsAnswer::kMustUpdate;
  json::Document doc;
  auto fresh = std::make_shared<UserSettings>();
  json::DecodeErrors errors(json::Source::kService);
  if (!json::Parse(body, &doc).ok()) {
    ZLOG("settings json err");
    return SettingsAnswer::kFailed;
  }
  // "null" carries no settings at all: the nearest answer is one without a user id.
  if (!doc.root().is_null()) {
    json::DecodeObject(doc.root(), *fresh, errors, "settings");
    if (!errors.empty()) {
      ZLOG("settings json err");
      return SettingsAnswer::kFailed;
    }
  }
  if (fresh->Uid == 0) return SettingsAnswer::kExpired;
  auto old = root.Settings.load();
  root.Settings.store(fresh);
  // Another user signed in: the previous user's playlists must not be offered.
  // Their listening, too: it is reported only under the account it was read for.
  if (old && old->Uid != fresh->Uid) {
    root.Playlists.Playlists.store(nullptr);
    WriterLock state_lock(fs.saveMu);
    fs.Played().clear();
  }
  return SettingsAnswer::kStored;
}

}  // namespace zorn
