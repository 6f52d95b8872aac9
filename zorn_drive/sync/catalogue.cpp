// The playlist catalogue: fetched once per run and laid over the stored playlists.
#include <string>
#include <string_view>

#include "base/log.h"
#include "sync/service_call.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// Checks the answer on a catalogue of its own before it touches the stored one: a value of
// the wrong type anywhere in it leaves the stored catalogue exactly as it was, instead of
// half applied (records are decoded in place, and the drive and the sync engine hold them).
Status CheckAnswer(json::Value doc) {
  zornCatalog scratch;
  json::DecodeErrors errors(json::Source::kService);
  json::DecodeObject(doc, scratch, errors, "");
  return errors.ToStatus();
}

}  // namespace

void zornRootDir::GetPlaylists() {
  zornFs& fs = *myFileSystem;
  http::Request req;
  req.url = ServiceAddress(fs, "/api2/playlists/?");
  // The fetch runs before the drive is mounted: a server that never finishes its answer
  // must not keep the drive from coming. The start goes on with the stored catalogue.
  Result<http::Response, http::Error> answer =
      CallService(fs, fs.TaskContext(), fs.env().timing.requestLimit, req,
                  {"allow check failed", "allow check read failed"});
  if (!answer.ok()) return;
  json::Document doc;
  Status decoded = json::Parse(answer->body, &doc);
  if (decoded.ok()) decoded = CheckAnswer(doc.root());
  if (decoded.ok()) {
    // Only the fields the service's answer carries: the user's choices (Download, Count)
    // and the track lists stay with the stored records.
    json::DecodeErrors errors(json::Source::kService);
    json::DecodeObject(doc.root(), Playlists, errors, "");
    decoded = errors.ToStatus();
  }
  if (!decoded.ok()) {
    ZLOG("allow check json failed: {}", log::Excerpt(decoded.ToString()));
    return;
  }
  MutexLock lock(Playlists.mu);
  if (Playlists.Status != "ok")
    ZLOG("allow check status failed: {}", log::Excerpt(Playlists.Message));
}

}  // namespace zorn
