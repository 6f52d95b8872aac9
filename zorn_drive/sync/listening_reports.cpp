// Listening reports: every read through the drive becomes a play event; every cycle the
// entries that were read far enough and long enough are reported to the service.
#include "sync/listening_reports.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "base/log.h"
#include "http/form_encoding.h"
#include "sync/report_answer.h"
#include "sync/service_call.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// How often the report task looks at the reports that finished, while it waits for play
// events; bounds how late an accepted entry leaves the table.
constexpr auto kResultPoll = std::chrono::milliseconds(100);

// How long the play events of reads gather in their queue after the task took some.
constexpr auto kEventGathering = std::chrono::milliseconds(5);

// The share of a track that must have been read for a listen to count.
constexpr double kListenRatio = 0.3;

// How many reports of a cycle are under way at once: a cycle with hundreds of entries
// starts no more tasks than this.
constexpr size_t kReportSenders = 4;

struct ReportResult {
  std::string trackId;
  bool accepted = false;
};

// The entries of one cycle, taken one by one by that cycle's senders.
struct ReportBatch {
  explicit ReportBatch(std::vector<playTime> list) : entries(std::move(list)) {}
  const std::vector<playTime> entries;
  std::atomic<size_t> next{0};
};

std::string TimeOfDay(json::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return fmt::format("{:02d}:{:02d}:{:02d}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string Describe(const playTime& e) {
  // The id comes from the service: escaped, it cannot start a log line of its own.
  return fmt::format("{{TrackId:{} Time:{} LastAccess:{} Total:{} Readed:{}}}",
                     log::Escaped(e.TrackId), json::FormatTime(e.Time),
                     json::FormatTime(e.LastAccess), e.Total, e.Readed);
}

// Starts the senders of one cycle; false when none could start. A sender hands its results
// back under `ctx`, the report task's own: once that ends, nobody takes them.
bool StartReportSenders(zornFs& fs, const Context& ctx, const Context& cycle,
                        const std::shared_ptr<ReportBatch>& batch,
                        const std::shared_ptr<Queue<ReportResult>>& results) {
  const size_t senders = std::min(kReportSenders, batch->entries.size());
  size_t started = 0;
  for (; started < senders; ++started) {
    Status s = fs.Spawn([&fs, ctx, cycle, batch, results] {
      for (size_t k = batch->next++; k < batch->entries.size(); k = batch->next++) {
        const playTime& entry = batch->entries[k];
        const bool accepted = fs.sendChunk(cycle, entry);
        if (accepted)
          ZLOG("chunk {} sent ok", log::Escaped(entry.TrackId));
        else
          ZLOG("chunk {} is not sent", log::Escaped(entry.TrackId));
        if (!results->Send({entry.TrackId, accepted}, ctx)) return;
      }
    });
    if (!s.ok()) {
      ZLOG("report sender not started: {}", s.ToString());
      break;
    }
  }
  // One sender is enough to take every entry, only more slowly.
  return started > 0;
}

}  // namespace

void zornFs::TakePlayEvent(const playTime& event) {
  TakePlayEvents({&event, 1});
}

void zornFs::TakePlayEvents(std::span<const playTime> events) {
  const auto now = std::chrono::system_clock::now();
  WriterLock lock(saveMu);
  for (const playTime& event : events) {
    // A read that waited for its bytes carries the time it was asked: the wait adds no
    // span of its own.
    const auto at = event.LastAccess != TimePoint{} ? std::min(event.LastAccess, now) : now;
    auto& entry = Played()[event.TrackId];
    if (entry) {
      entry->Readed += event.Readed;
      entry->LastAccess = std::max(entry->LastAccess, at);
      continue;
    }
    entry = std::make_shared<playTime>(event);
    // Events of several reads carry the first read's time too.
    entry->Time = event.Time != TimePoint{} ? std::min(event.Time, at) : at;
    entry->LastAccess = at;
  }
}

bool zornFs::sendChunk(const Context& ctx, const playTime& entry) {
  http::FormFields form = {
      {"chunks[0][track]", entry.TrackId},
      {"chunks[0][commit]", "true"},
      {"chunks[0][start]", "0"},
      {"chunks[0][stop]", "1"},
      {"chunks[0][tm]", TimeOfDay(entry.Time)},
      {"chunks[0][playlist]", "zorn_drive_win"},
      {"chunks[0][auto]", "false"},
  };
  http::Request req;
  req.method = http::Method::kPost;
  req.url = ServiceAddress(*this, "/player/chunks?");
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = http::EncodeForm(http::SortedByKey(std::move(form)));
  // Bound by the report cycle's own deadline, which `ctx` carries.
  Result<http::Response, http::Error> answer =
      CallService(*this, ctx, std::nullopt, req, {"http err", "http err"});
  if (!answer.ok()) return false;
  jResp resp;
  if (Status s = DecodeAnswer(answer->body, &resp); !s.ok()) {
    // The answer is quoted without the token (an error page may echo the address) and cut
    // short: a bad answer comes back at every cycle.
    ZLOG("js err: {}\n{}", log::Excerpt(log::WithoutSecret(s.ToString(), root().Token)),
         log::Excerpt(log::WithoutSecret(answer->body, root().Token)));
    return false;
  }
  if (resp.Status == "ok") return true;
  ZLOG("js err resp: {{Status:{} Listened:[{}]}}", log::Excerpt(resp.Status),
       fmt::join(resp.Listened, " "));
  return false;
}

void zornFs::SendChunks() {
  RunReports(*this, TaskContext());
}

void RunReports(zornFs& fs, const Context& ctx) {
  const Timing& timing = fs.env().timing;
  zornRootDir& root = fs.root();
  // The accepted (and failed) ids. Room for many, so a sender goes on to its next report
  // without waiting for this task, which looks at them between play events.
  auto results = std::make_shared<Queue<ReportResult>>(256);
  // Ids whose report is still in flight: reporting them again in the next cycle would
  // count one listen twice.
  std::set<std::string> inFlight;
  CancelFunc cancelCycle = [] {};
  auto nextTick = Context::Clock::now() + timing.reportPeriod;
  while (!ctx.Done()) {
    while (auto done = results->TryReceive()) {
      inFlight.erase(done->trackId);
      if (!done->accepted) continue;
      WriterLock lock(fs.saveMu);
      fs.Played().erase(done->trackId);
    }
    const auto now = Context::Clock::now();
    if (now < nextTick) {
      auto until = std::min(nextTick, now + kResultPoll);
      // One wake-up takes every event queued by then, under one hold of the state lock:
      // while readers are busy, the task wakes once for many reads rather than for each.
      if (auto event = root.PlayedChan->ReceiveUntil(ctx, until)) {
        std::vector<playTime> events = root.PlayedChan->TakeAll();
        events.insert(events.begin(), std::move(*event));
        fs.TakePlayEvents(events);
        // The reads of the next moments gather in the queue (one event per track) instead
        // of waking this task for each: a reader of small blocks would otherwise pay a
        // wake-up of this task on every read.
        if (ctx.SleepFor(kEventGathering)) break;
      }
      continue;
    }
    while (nextTick <= now) nextTick += timing.reportPeriod;

    cancelCycle();
    auto [cycle, cancel] = Context::WithTimeout(ctx, timing.reportDeadline);
    cancelCycle = cancel;
    std::vector<playTime> toReport;
    {
      WriterLock lock(fs.saveMu);
      const auto wall = std::chrono::system_clock::now();
      for (auto& [id, entry] : fs.Played()) {
        double ratio = static_cast<double>(entry->Readed) / static_cast<double>(entry->Total);
        if (!(ratio > kListenRatio)) continue;
        if (entry->LastAccess - entry->Time >= timing.listenSpan) {
          if (inFlight.count(id)) continue;
          ZLOG("played: {}", Describe(*entry));
          toReport.push_back(*entry);
        } else {
          ZLOG("Reset listen bytes");
          entry->Time = entry->LastAccess = wall;
          entry->Readed = 0;
        }
      }
    }
    if (!toReport.empty()) {
      auto batch = std::make_shared<ReportBatch>(std::move(toReport));
      // Entries no sender took stay in the table for the next cycle.
      if (StartReportSenders(fs, ctx, cycle, batch, results))
        for (const auto& entry : batch->entries) inFlight.insert(entry.TrackId);
    }
    if (Status started = fs.Spawn([&fs, ctx, delay = timing.saveDelay] {
          if (ctx.SleepFor(delay)) return;  // stopping: the exit paths save for themselves
          fs.SaveToDisk(zornFs::SaveMode::kWhenChanged);
        });
        !started.ok())
      ZLOG("no save after the reports: {}", started.ToString());
  }
  cancelCycle();
}

}  // namespace zorn
