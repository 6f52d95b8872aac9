// Download runs: every track of a kept playlist brought into the cache, two transfers at a
// time per playlist.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "drive/drive_naming.h"
#include "sync/disk_room.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// How many tracks of one run are transferred at once. The run's task is one of these
// workers, so a run takes this many threads, and one more for its progress collector,
// whatever the length of its list.
constexpr size_t kTransfersPerRun = 2;

// The tracks of one run, taken in list order by its workers, and the first error they met.
class RunQueue {
 public:
  struct Job {
    std::shared_ptr<zornFile> track;
    int64_t position = 0;
    RunRoom::Plan room = RunRoom::Plan::kFits;
  };

  void Add(std::shared_ptr<zornFile> track, int64_t position, RunRoom::Plan room) {
    jobs_.push_back({std::move(track), position, room});
  }
  size_t size() const { return jobs_.size(); }
  const std::vector<Job>& all() const { return jobs_; }
  // The next job, in list order; nothing when all are taken.
  const Job* Next() {
    const size_t k = next_++;
    return k < jobs_.size() ? &jobs_[k] : nullptr;
  }
  void Done(const Status& s) {
    std::lock_guard lock(mu_);
    if (!s.ok() && first_.ok()) first_ = s;
  }
  Status FirstError() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::vector<Job> jobs_;  // filled before the workers start, then only read
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  Status first_;  // guarded by mu_
};

std::string ErrorText(const Status& s) {
  return s.ok() ? "<nil>" : s.ToString();
}

// One worker: downloads the run's next track until none is left.
void TransferWhileTracksLeft(RunQueue& jobs, const Context& run, Queue<progressInfo>& queue,
                             FairSlots& slots, RunRoom& room) {
  while (const RunQueue::Job* job = jobs.Next()) {
    if (room.Stopped(job->room)) {
      room.ReportMissing(*job->track, job->position, run, queue);
      continue;
    }
    Status s = job->track->Download(run, {&queue, run}, slots, job->position);
    room.TransferEnded(*job->track, !s.ok());
    ZLOG("done download {} {} {}\n", job->position, ErrorText(s),
         log::Escaped(job->track->CurrentId()));
    jobs.Done(s);
  }
}

// Hands the collector a first record of every track, so that the progress line counts the
// whole run from its start: the front end shows tracks done of tracks counted, and the
// workers reach the last tracks only much later. False when the run ended meanwhile.
bool CountEveryTrack(const RunQueue& jobs, const Context& run, Queue<progressInfo>& queue) {
  const auto now = std::chrono::system_clock::now();
  for (const RunQueue::Job& job : jobs.all()) {
    progressInfo rec;
    rec.Id = job.position;
    rec.Started = now;
    if (!queue.Send(rec, run)) return false;
  }
  return true;
}

}  // namespace

void zornPlaylistDir::downloadFiles() {
  RunHandle current = CurrentRun();
  // The run was forgotten before it began.
  if (!current.run || !current.progress) return;
  downloadFiles(*current.run, current.progress);
}

void zornPlaylistDir::downloadFiles(const Context& run,
                                    const std::shared_ptr<Queue<progressInfo>>& queue) {
  zornFs& fs = *myFileSystem;
  // The transfers hand every record to the collector and wait for it to take them: without
  // a collector the run cannot go on, and its tracks wait for the next run.
  if (Status started =
          fs.Spawn([self = shared_from_this(), run, queue] { self->ProgressWriter(run, queue); });
      !started.ok()) {
    ZLOG("download err: {}", started.ToString());
    EndRun(run, started);
    return;
  }

  RunQueue jobs;
  RunRoom room(fs, CurrentId());
  {
    MutexLock lock(mu);
    auto tracks = TracksSnapshot();
    NameTracks(*this, GivenNames(*tracks));
    for (size_t p = 0; p < tracks->size(); ++p) {
      const auto& track = (*tracks)[p];
      {
        MutexLock track_lock(track->mu);
        WriterLock state_lock(fs.saveMu);
        track->Token = fs.root().Token;
      }
      if (Download) jobs.Add(track, static_cast<int64_t>(p), room.PlanFor(*track));
    }
  }
  CountEveryTrack(jobs, run, *queue);  // a run that ended meanwhile has its workers skip all
  FairSlots slots(static_cast<int>(kTransfersPerRun));
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < std::min(kTransfersPerRun, jobs.size()); ++i) {
    try {
      helpers.emplace_back([&] { TransferWhileTracksLeft(jobs, run, *queue, slots, room); });
    } catch (const std::system_error& e) {
      // Fewer transfers at once, the same tracks.
      ZLOG("download worker not started: {}", e.what());
      break;
    }
  }
  TransferWhileTracksLeft(jobs, run, *queue, slots, room);
  for (auto& helper : helpers) helper.join();
  if (!run.Done()) room.Tell();
  const Status failed = jobs.FirstError();
  if (!failed.ok()) ZLOG("download err: {}", failed.ToString());
  EndRun(run, failed);
}

void zornPlaylistDir::EndRun(const Context& run, const Status& failed) {
  MutexLock lock(mu);
  // A newer run may have taken this one's place meanwhile; it stays registered.
  if (!Downloading || !(*Downloading == run)) return;
  Downloading.reset();
  // No track stays missing until the next start: the run comes back for the failed ones.
  if (!failed.ok() && !run.Done() && Download) ScheduleRerun();
}

void zornPlaylistDir::ScheduleRerun() {
  if (RerunCancel) RerunCancel();
  zornFs& fs = *myFileSystem;
  auto [ctx, cancel] = Context::WithCancel(fs.TaskContext());
  RerunCancel = cancel;
  const auto delay = fs.env().timing.rerunDelay;
  if (Status started = fs.Spawn([self = shared_from_this(), ctx = std::move(ctx), delay] {
        if (ctx.SleepFor(delay)) return;  // a run started meanwhile, or the playlist went
        ZLOG("download rerun for failed tracks");
        self->GetTracks(true);
      });
      !started.ok())
    ZLOG("download rerun not planned: {}", started.ToString());
}

}  // namespace zorn
