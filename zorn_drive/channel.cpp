// The front-end channel: commands in on standard input, notices out on standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "zorn_fs.h"

namespace zorn {
namespace {

// A line together with its line end may hold at most this many bytes.
constexpr size_t kMaxLine = 65536;

// Reads lines ("\n" or "\r\n" ended; a last line may have no end) from a descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or the reason there is none ("EOF" at the end of the input).
  Result<std::string> Next() {
    for (;;) {
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (buf_.empty()) return Status::IoError("EOF");
        std::string line;
        line.swap(buf_);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buf_.size() >= kMaxLine) return Status::InvalidArgument("token too long");
      if (Status s = Fill(); !s.ok()) return s;
    }
  }

 private:
  Status Fill() {
    char chunk[8192];
    size_t room = std::min(sizeof chunk, kMaxLine - buf_.size());
    for (;;) {
      ssize_t n = ::read(fd_, chunk, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::FromErrno(errno, "read");
      if (n == 0) eof_ = true;
      buf_.append(chunk, static_cast<size_t>(n));
      return Status::Ok();
    }
  }

  const int fd_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no line end
  bool eof_ = false;
};

std::string PlaylistId(const zornPlaylistDir& pl) {
  std::lock_guard lock(pl.mu);
  return pl.Id;
}

}  // namespace

void zornFs::SendMessage(std::string_view action, std::string_view text) {
  json::Json notice = json::Json::object();
  notice["message"] = text;
  notice["action"] = action;
  if (env_.out) env_.out->Write(json::Dump(notice, json::Style::kCompact));
}

bool zornFs::ApplyCommandLine(std::string_view line) {
  message cmd;
  if (Status s = json::DecodeInto(line, cmd); !s.ok()) {
    ZLOG("message read err: {}", s.ToString());
    return true;
  }
  auto playlists = root().Playlists.Snapshot();
  if (cmd.RemoveAll == "exit") {
    for (const auto& pl : *playlists) pl->RemoveFiles();
    if (::unlink(StatePath().c_str()) != 0 && errno != ENOENT)
      ZLOG("remove state file err: {}", std::strerror(errno));
    return false;
  }
  for (const auto& pl : *playlists) {
    const std::string id = PlaylistId(*pl);
    // A command without one of the keys must not act on a playlist whose id happens to be
    // empty: that would stop keeping a playlist the user never named.
    if (!cmd.Download.empty() && id == cmd.Download) {
      if (cmd.Count == 0) {
        pl->RemoveFiles();
        continue;
      }
      ZLOG("playlist sync started");
      {
        std::lock_guard lock(pl->mu);
        pl->Download = true;
        pl->Count = cmd.Count;
        pl->Downloading.reset();
      }
      pl->GetTracks(true);
    }
    if (!cmd.Remove.empty() && id == cmd.Remove) pl->RemoveFiles();
  }
  return true;
}

void zornFs::MessagesReader(int fd) {
  LineReader reader(fd);
  for (;;) {
    Result<std::string> line = reader.Next();
    if (!line.ok()) ZFATAL("message scan err: {}", line.status().ToString());
    if (!ApplyCommandLine(line.value())) ZFATAL("Exited");
  }
}

}  // namespace zorn
