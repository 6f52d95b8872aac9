// The front-end channel: commands in on standard input, notices out on standard output.
#include "channel/channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string>

#include "base/log.h"
#include "base/unique_fd.h"
#include "channel/line_reader.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// The most tracks a playlist can be kept with. The front end offers 10 to 100; anything
// far beyond is a broken or hostile command, not a choice.
constexpr int64_t kMaxCount = 10000;

// {"pause":true} / {"pause":false} from the user, {"metered":true} / {"metered":false} from
// the front end's watch over the connection. The user's choice is saved at once: a service
// killed before the next periodic save starts paused again all the same.
void ApplyPauseCommand(zornFs& fs, const message& cmd) {
  if (cmd.Metered) fs.SetSyncPause(PauseReason::kMetered, *cmd.Metered);
  if (!cmd.Pause) return;
  fs.SetSyncPause(PauseReason::kUser, *cmd.Pause);
  // SaveToDisk logs its own failure.
  (void)fs.SaveToDisk(zornFs::SaveMode::kWhenChanged);
}

// {"limit":BYTES_PER_SECOND}: the downloads' shared bandwidth limit, 0 turns it off. A line
// without the key leaves the limit as it is.
void ApplyLimitCommand(const message& cmd, http::BandwidthLimit* limit) {
  if (cmd.Limit < 0) return;
  if (!limit) {
    ZLOG("message refused: no bandwidth limit in this drive");
    return;
  }
  limit->SetRate(cmd.Limit);
  ZLOG("download limit {} bytes a second", cmd.Limit);
}

}  // namespace

void zornFs::SendMessage(std::string_view action, std::string_view text) {
  if (env_.out) WriteNotice(*env_.out, action, text);
}

bool zornFs::ApplyCommandLine(std::string_view line) {
  message cmd;
  if (Status s = json::DecodeInto(line, cmd); !s.ok()) {
    ZLOG("message read err: {}", s.ToString());
    return true;
  }
  if (cmd.Count < 0 || cmd.Count > kMaxCount) {
    ZLOG("message refused: count {} outside 0 to {}", cmd.Count, kMaxCount);
    return true;
  }
  auto playlists = root().Playlists.Snapshot();
  if (cmd.RemoveAll == "exit") {
    for (const auto& pl : *playlists) pl->RemoveFiles();
    // A save still writing finishes first; none after it may bring the file back.
    StopSaving();
    if (::unlink(StatePath().c_str()) != 0 && errno != ENOENT)
      ZLOG("remove state file err: {}", std::strerror(errno));
    return false;
  }
  ApplyPauseCommand(*this, cmd);
  ApplyLimitCommand(cmd, env_.downloadLimit.get());
  if (!cmd.Names.empty()) {
    if (auto naming = NamingFromText(cmd.Names))
      SwitchNaming(root(), *naming);
    else
      ZLOG("message refused: names {:?}", cmd.Names);
  }
  for (const auto& pl : *playlists) {
    const std::string id = pl->CurrentId();
    // A command without one of the keys must not act on a playlist whose id happens to be
    // empty: that would stop keeping a playlist the user never named.
    if (!cmd.Download.empty() && id == cmd.Download) {
      if (cmd.Count == 0) {
        pl->RemoveFiles();
        continue;
      }
      ZLOG("playlist sync started");
      {
        MutexLock lock(pl->mu);
        // The choice the playlist already has, while its run goes on: the run goes on too.
        // Restarting it would cancel its transfers, and a burst of identical commands would
        // restart it as often. The list is still fetched; a list that changed makes way for
        // a new run as at every refresh.
        const bool unchanged = pl->Download && pl->Count == cmd.Count && pl->Downloading;
        pl->Download = true;
        pl->Count = cmd.Count;
        if (!unchanged) pl->Downloading.reset();
      }
      pl->GetTracks(true);
    }
    if (!cmd.Remove.empty() && id == cmd.Remove) pl->RemoveFiles();
  }
  return true;
}

ChannelEnd ReadCommands(zornFs& fs, int fd, const Context& ctx) {
  // A stop wakes the reader through a pipe of its own: the input itself may stay open and
  // silent for as long as the front end lives.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return {ChannelEnd::Kind::kBroken, Status::FromErrno(errno, "pipe")};
  UniqueFd wakeRead(wake[0]);
  UniqueFd wakeWrite(wake[1]);
  std::stop_callback onStop(ctx.StopToken(), [&wakeWrite] {
    const char byte = 1;
    (void)!::write(wakeWrite.get(), &byte, 1);
  });
  LineReader reader(fd, wakeRead.get());
  for (;;) {
    Result<std::string> line = reader.Next();
    if (ctx.Done()) return {ChannelEnd::Kind::kStopped, ctx.Err()};
    if (!line.ok()) return {ChannelEnd::Kind::kBroken, line.status()};
    if (!fs.ApplyCommandLine(line.value())) return {ChannelEnd::Kind::kLoggedOut, Status::Ok()};
  }
}

void zornFs::MessagesReader(int fd) {
  const ChannelEnd end = ReadCommands(*this, fd, TaskContext());
  switch (end.kind) {
    case ChannelEnd::Kind::kStopped:
      return;
    case ChannelEnd::Kind::kBroken:
      // A front end that has gone reads no notice; one that sent a line too long for the
      // channel is told why the drive ends.
      if (end.cause.code() == Status::Code::kInvalidArgument)
        SendMessage("close", "Could not read a command: " + end.cause.ToString());
      // The commands applied since the last periodic save (a pick made just before the
      // front end closed) would otherwise be lost with the process.
      // SaveToDisk logs its own failure.
      (void)SaveToDisk();
      ZFATAL("message scan err: {}", end.cause.ToString());
    case ChannelEnd::Kind::kLoggedOut:
      // Log-out: the last line is written, then the log goes too, as it names the
      // account's tracks and listening.
      SPDLOG_LOGGER_CALL(&log::Logger(), spdlog::level::critical, "Exited");
      (void)log::RemoveFiles();
      terminate(1);
  }
}

}  // namespace zorn
