// The playlist catalogue: fetched once per run and laid over the stored playlists.
#include <string>
#include <string_view>

#include "log.h"
#include "zorn_fs.h"

namespace zorn {

void zornRootDir::GetPlaylists() {
  zornFs& fs = *myFileSystem;
  http::Request req;
  req.url = fs.env().service.api_host + "/api2/playlists/?token=" + Token;
  http::Outcome<http::Response> answer = fs.env().net->Api().Do(Context(), req);
  if (!answer.ok()) {
    // A failure while reading the body is logged apart from a failure before the answer came.
    if (answer.error().phase == http::Phase::kBody)
      ZLOG("allow check read failed: {}", answer.error().message);
    else
      ZLOG("allow check failed: {}", answer.error().message);
    // On a failed request the stored Playlists are left untouched.
    return;
  }
  if (Status s = json::DecodeInto(answer->body, Playlists); !s.ok()) {
    ZLOG("allow check json failed: {}", log::Excerpt(log::WithoutSecret(s.ToString(), Token)));
    return;
  }
  std::lock_guard lock(Playlists.mu);
  // A status other than "ok" is only logged: the decoded catalogue stays in place either way.
  if (Playlists.Status != "ok") ZLOG("allow check status failed: {}", Playlists.Message);
}

}  // namespace zorn
