/*
 * Serves the front end's JSON endpoints, the browser pages and the generated pictures through the
 * router. The JSON handlers look up the token's user inside ctx.state.Read, so each reply is built
 * under the shared lock. Browser sign-in takes three calls: GET /auth/desktop/KEY shows a form
 * prefilled with the demo user, and POST checks the credentials and records the key with that
 * user's token. The client's poll of /api2/authByHash then hashes its own key and takes that
 * record once. Pictures are gradients seeded by their kind and name, so a URL always yields the
 * same image.
 */
#include "web_api.h"

#include <openssl/evp.h>

#include <numeric>
#include <regex>

#include "png_image.h"

namespace emu {

namespace {

using nlohmann::json;

constexpr int kPictureSize = 64;

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         HtmlEscape(title) + "</title></head>\n<body>\n<h1>" + HtmlEscape(title) + "</h1>\n" +
         body + "\n</body></html>\n";
}

Reply Html(const std::string& title, const std::string& body, int status = 200) {
  return Reply::Text(Page(title, body), "text/html; charset=utf-8", status);
}

json UserInfo(const SiteUrls& urls, const User& u) {
  return {{"id", u.uid},
          {"login", u.login},
          {"email", u.email},
          {"avatar", urls.web_host + "/images/avatars/" + std::to_string(u.uid) + ".png"},
          {"status_new",
           {{"name", u.status_name},
            {"icon", urls.web_host + "/images/status/" + u.status_name + ".png"}}}};
}

// matches.at(0) is the route's first capture group. A poll with "abcdef0123456789rest" is looked
// up as Md5Hex("abcdef0123456789"), the 32 lower-case hex characters the page must have posted as
// its key; anything shorter than 16 characters is refused before hashing.
Reply AuthByHash(ApiContext& ctx, const Incoming& in) {
  const std::string& hash = in.matches.at(0);
  if (hash.size() < 16) return Reply::Json({{"status", "error"}, {"message", "Bad key"}});
  // The page confirmed the desktop key, the MD5 of the polled key's first 16
  // characters; only the holder of the polled key can claim the session.
  const auto token = ctx.state.TakeConfirmation(Md5Hex(hash.substr(0, 16)));
  // The poll answers "wait" until the page confirms, and again after a success, because the
  // confirmation is taken.
  if (!token) return Reply::Json({{"status", "wait"}, {"message", "Sign-in not confirmed yet"}});
  return Reply::Json({{"status", "success"}, {"token", *token}});
}

Reply Auth(ApiContext& ctx, const Incoming& in) {
  return ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByLoginOrEmail(in.Field("login"));
    // A user with an empty stored password can never sign in here, even when "pass" is missing or
    // empty.
    if (!user || user->password.empty() || user->password != in.Field("pass"))
      return Reply::Json({{"status", "error"}, {"message", "Wrong login or password"}});
    return Reply::Json({{"status", "ok"}, {"token", user->token}});
  });
}

Reply Info(ApiContext& ctx, const Incoming& in) {
  return ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByToken(in.Field("token"));
    if (!user) return Reply::Error(403, kInvalidToken);
    return Reply::Json({{"status", "ok"}, {"user_info", UserInfo(ctx.urls, *user)}});
  });
}

Reply DriveGui(ApiContext& ctx, const Incoming& in) {
  return ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByToken(in.Field("token"));
    if (!user) return Reply::Error(403, kInvalidToken);
    return Reply::Json({{"status", "ok"}, {"format", user->format}, {"uid", user->uid}});
  });
}

Reply PlaylistIndex(ApiContext& ctx, const Incoming& in) {
  return ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByToken(in.Field("token"));
    if (!user) return Reply::Error(403, kInvalidToken);
    // A valid token is not enough: urlname must also equal the login of the token's owner.
    if (in.Param("urlname") != user->login)
      return Reply::Error(403, "The playlists of another user are not available");
    json playlists = json::array();
    for (const auto& entry : user->catalogue) {
      const Playlist* p = d.FindPlaylist(entry.playlist_id);
      // A catalogue entry naming an unknown playlist is left out, and unknown track ids add
      // nothing to duration, while count_track still counts every id.
      if (!p) continue;
      long long seconds = 0;
      for (const auto& id : p->track_ids)
        if (const Track* t = d.FindTrack(id)) seconds += d.SecondsOf(*t);
      // Count and duration are sent as strings, and "owner.name" is one flat key that contains a
      // dot.
      playlists.push_back({{"id", p->id},
                           {"name", p->name},
                           {"cover", ctx.urls.web_host + "/images/covers/" + p->id + ".png"},
                           {"category", entry.category},
                           {"count_track", std::to_string(p->track_ids.size())},
                           {"duration", std::to_string(seconds)},
                           {"owner.name", p->owner}});
    }
    return Reply::Json({{"status", "ok"}, {"playlists", playlists}});
  });
}

std::string ConfirmForm(const std::string& key, const std::string& login,
                        const std::string& password) {
  // The key, already limited by ValidDesktopKey, and the prefilled values are all escaped because
  // they land inside HTML attributes.
  const std::string k = HtmlEscape(key);
  return "<p>Zornet Drive asks to sign in to your account.</p>\n"
         "<form id=\"confirm\" method=\"post\" action=\"/auth/desktop/" +
         k +
         "\">\n"
         "<label>Login or email <input name=\"login\" value=\"" +
         HtmlEscape(login) +
         "\"></label>\n<label>Password <input type=\"password\" name=\"password\" value=\"" +
         HtmlEscape(password) +
         "\"></label>\n"
         "<button type=\"submit\" name=\"confirm\" value=\"1\">Confirm sign-in</button>\n</form>";
}

bool ValidDesktopKey(const std::string& key) {
  // The route accepts any run of non-slash characters, including none, so this is the check on the
  // key: 1 to 128 ASCII letters or digits. The static regex is built once.
  static const std::regex kKey("[0-9A-Za-z]{1,128}");
  return std::regex_match(key, kKey);
}

Reply DesktopPage(ApiContext& ctx, const Incoming& in) {
  const std::string& key = in.matches.at(0);
  if (!ValidDesktopKey(key)) return Html("Sign-in", "<p>This sign-in link is not valid.</p>", 404);
  return ctx.state.Read([&](const DataSet& d) {
    // With no demo user, both form fields start empty.
    const User* demo = d.DemoUser();
    return Html("Sign in to Zornet Drive",
                ConfirmForm(key, demo ? demo->login : "", demo ? demo->password : ""));
  });
}

Reply DesktopConfirm(ApiContext& ctx, const Incoming& in) {
  const std::string& key = in.matches.at(0);
  if (!ValidDesktopKey(key)) return Html("Sign-in", "<p>This sign-in link is not valid.</p>", 404);
  // The token is copied out of the shared lock before Confirm, which takes the same mutex
  // exclusively; calling Confirm inside Read would wait on the lock this thread already holds.
  const auto token = ctx.state.Read([&](const DataSet& d) -> std::optional<std::string> {
    const User* user = d.FindUserByLoginOrEmail(in.Field("login"));
    if (!user || user->password.empty() || user->password != in.Field("password"))
      return std::nullopt;
    return user->token;
  });
  // On failure the form is shown again with the entered login but never with the password.
  if (!token)
    return Html("Sign in to Zornet Drive",
                "<p class=\"error\">Wrong login or password.</p>\n" +
                    ConfirmForm(key, in.Field("login"), ""),
                403);
  // A second confirmation for the same key replaces the first token.
  ctx.state.Confirm(key, *token);
  return Html("Signed in", "<p id=\"done\">You are signed in. You can return to Zornet Drive.</p>");
}

Reply SupportPage(const Incoming& in) {
  // A POST is accepted whatever it carries; the message is not kept.
  if (in.method == "POST")
    return Html("Support", "<p id=\"done\">Thank you, your message was sent.</p>");
  return Html("Support",
              "<form method=\"post\" action=\"/support/add\">\n<label>Your message "
              "<textarea name=\"message\"></textarea></label>\n"
              "<button type=\"submit\">Send</button>\n</form>");
}

Reply DrivePage() {
  return Html("Zornet Drive",
              "<p>Your drive settings. Get the latest Zornet Drive here to keep syncing "
              "your playlists.</p>");
}

Reply Picture(const std::string& kind, const std::string& name) {
  // The kind is part of the seed, so a cover and an avatar with the same name differ. 64x64 RGB
  // comes to 12352 raw bytes, which fit in one stored block.
  return Reply::Text(GradientPng(SeedOf(kind + "/" + name), kPictureSize), "image/png");
}

}  // namespace

std::string Md5Hex(const std::string& text) {
  // EVP_Digest sets length to the digest size, 16 for MD5. Each byte becomes two hex digits, high
  // half first, which gives 32 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

void AddWebEndpoints(Router& router, ApiContext& ctx) {
  // Each lambda holds ctx by reference, so ctx must outlive the router; capture groups reach the
  // handlers in order as in.matches.
  router.Post("/api2/authByHash/(.*)", [&ctx](const Incoming& in) { return AuthByHash(ctx, in); });
  router.Post("/api2/auth/", [&ctx](const Incoming& in) { return Auth(ctx, in); });
  router.Post("/api2/info/", [&ctx](const Incoming& in) { return Info(ctx, in); });
  router.Post("/api2/zorn_drive_gui", [&ctx](const Incoming& in) { return DriveGui(ctx, in); });
  router.Post("/api2/playlists/index",
              [&ctx](const Incoming& in) { return PlaylistIndex(ctx, in); });
  router.Get("/auth/desktop/([^/]*)", [&ctx](const Incoming& in) { return DesktopPage(ctx, in); });
  router.Post("/auth/desktop/([^/]*)",
              [&ctx](const Incoming& in) { return DesktopConfirm(ctx, in); });
  // GET and POST share SupportPage, which tells them apart by method.
  router.Get("/support/add", [](const Incoming& in) { return SupportPage(in); });
  router.Post("/support/add", [](const Incoming& in) { return SupportPage(in); });
  router.Get("/profileedit/services/drive", [](const Incoming&) { return DrivePage(); });
  router.Get("/images/(covers|avatars|status)/([A-Za-z0-9_-]+)\\.png",
             [](const Incoming& in) { return Picture(in.matches.at(0), in.matches.at(1)); });
}

}  // namespace emu
