// Sync progress: the per-playlist progress line and the collector of a download run.
#include <chrono>
#include <map>
#include <vector>

#include "base/log.h"
#include "tree/zorn_fs.h"

namespace zorn {

namespace {

// A track the run gave up, by its name on the drive, and why.
struct MissingTrack {
  std::string name;
  std::string why;
};

// The progress line of `pl`.
// "retrying" (tracks waiting to try a broken transfer again) and "missing" (tracks the run
// gave up, in list order, each with its name and why) come last and only when there are
// some, so the line is unchanged for front ends that know nothing of them.
std::string ProgressLineOf(const zornPlaylistDir& pl, int64_t count, int64_t done, double speed,
                           int64_t retrying = 0, const std::vector<MissingTrack>& missing = {})
    ZORN_REQUIRES(pl.mu) {
  json::Json line = json::Json::object();
  line["playlist"] = pl.Id;
  line["count"] = count;
  line["done"] = done;
  line["speed"] = speed;
  line["category"] = pl.Category;
  line["total"] = pl.TracksSnapshot()->size();
  if (retrying > 0) line["retrying"] = retrying;
  if (!missing.empty()) {
    json::Json list = json::Json::array();
    for (const MissingTrack& track : missing) {
      json::Json entry = json::Json::object();
      entry["track"] = track.name;
      entry["why"] = track.why;
      list.push_back(std::move(entry));
    }
    line["missing"] = std::move(list);
  }
  return json::Dump(line, json::Style::kCompact);
}

void WriteLine(zornFs& fs, const std::string& line) {
  if (auto* out = fs.env().out) out->Write(line);
}

}  // namespace

void zornPlaylistDir::PrintProgress(int64_t count, int64_t done, double speed) {
  std::string line;
  {
    MutexLock lock(mu);
    line = ProgressLineOf(*this, count, done, speed);
  }
  WriteLine(*myFileSystem, line);
}

}  // namespace zorn

namespace zorn {
namespace {

// The collector's summary of one run: tracks seen, tracks complete, and the transfer
// speed in MiB/s added up over the tracks in transfer.
struct Summary {
  int64_t count = 0;
  int64_t done = 0;
  double speed = 0;
  int64_t retrying = 0;
  std::vector<MissingTrack> missing;
};

Summary Summarise(const std::map<int64_t, progressInfo>& progList) {
  Summary s;
  s.count = static_cast<int64_t>(progList.size());
  const auto now = std::chrono::system_clock::now();
  for (const auto& [id, rec] : progList) {
    if (rec.Downloaded > 0 && rec.Downloaded < rec.Size) {
      double secs = std::chrono::duration<double>(now - rec.Started).count();
      if (secs > 0) s.speed += static_cast<double>(rec.Downloaded) / secs / 1024 / 1024;
    }
    if (rec.Downloaded > 0 && rec.Downloaded == rec.Size) ++s.done;
    if (rec.Retrying) ++s.retrying;
    if (!rec.Missing.empty()) s.missing.push_back({rec.Name, rec.Missing});
  }
  return s;
}

}  // namespace

void zornPlaylistDir::ProgressWriter(const Context& ctx) {
  ProgressWriter(ctx, CurrentRun().progress);
}

void zornPlaylistDir::ProgressWriter(const Context& ctx,
                                     const std::shared_ptr<Queue<progressInfo>>& queue) {
  zornFs& fs = *myFileSystem;
  std::map<int64_t, progressInfo> progList;
  auto progressUpdate = [&] {
    Summary s = Summarise(progList);
    // Written under the playlist lock: a removal (which turns `Download` off under that
    // lock and then writes its line of zeros) is then never followed by a late line of
    // its cancelled run, which would leave stale counts on the front end's screen.
    MutexLock lock(mu);
    if (progList.empty() && firstRun) return;
    if (!Download) return;
    WriteLine(fs, ProgressLineOf(*this, s.count, s.done, s.speed, s.retrying, s.missing));
  };
  bool opened;
  {
    MutexLock lock(mu);
    opened = firstRun;
  }
  if (!queue) return;
  if (!opened) {
    progressUpdate();
    MutexLock lock(mu);
    firstRun = true;
  }
  const auto period = fs.env().timing.progressTick;
  auto nextTick = Context::Clock::now() + period;
  bool arrived = false;
  for (;;) {
    if (ctx.Done()) {
      progressUpdate();
      return;
    }
    // The tick is looked at before the next record: fast transfers hand records over
    // without a pause, and would otherwise keep the line from ever being written.
    if (Context::Clock::now() >= nextTick) {
      if (arrived) progressUpdate();
      arrived = false;
      while (nextTick <= Context::Clock::now()) nextTick += period;
      continue;
    }
    if (auto rec = queue->ReceiveUntil(ctx, nextTick)) {
      progList[rec->Id] = std::move(*rec);
      arrived = true;
    }
  }
}

}  // namespace zorn
