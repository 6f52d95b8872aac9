// The playlist catalogue: fetched once per run and laid over the stored playlists.
#include <string>
#include <string_view>

#include "log.h"
#include "zorn_fs.h"

namespace zorn {
namespace {

// A parse error quotes the answer's text, and an answer may echo the request's address:
// the token is cut out of whatever goes to the log.
std::string WithoutToken(std::string text, const std::string& token) {
  static constexpr std::string_view kMark = "[redacted]";
  if (token.empty()) return text;
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + kMark.size()))
    text.replace(at, token.size(), kMark);
  return text;
}

}  // namespace

void zornRootDir::GetPlaylists() {
  zornFs& fs = *myFileSystem;
  http::Request req;
  req.url = fs.env().service.api_host + "/api2/playlists/?token=" + Token;
  http::Outcome<http::Response> answer = fs.env().net->Api().Do(Context(), req);
  if (!answer.ok()) {
    if (answer.error().phase == http::Phase::kBody)
      ZLOG("allow check read failed: {}", answer.error().message);
    else
      ZLOG("allow check failed: {}", answer.error().message);
    return;
  }
  if (Status s = json::DecodeInto(answer->body, Playlists); !s.ok()) {
    ZLOG("allow check json failed: {}", WithoutToken(s.ToString(), Token));
    return;
  }
  std::lock_guard lock(Playlists.mu);
  if (Playlists.Status != "ok") ZLOG("allow check status failed: {}", Playlists.Message);
}

}  // namespace zorn
