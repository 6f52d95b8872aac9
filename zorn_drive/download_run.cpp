// Download runs: every track of a kept playlist brought into the cache, two transfers at a
// time per playlist.
#include <condition_variable>
#include <mutex>

#include "log.h"
#include "tasks.h"
#include "track_naming.h"
#include "zorn_fs.h"

namespace zorn {
namespace {

// The tasks of one run: waits for all of them and keeps the first error.
class TaskGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void Done(const Status& s) {
    std::lock_guard lock(mu_);
    if (!s.ok() && first_.ok()) first_ = s;
    if (--running_ == 0) cv_.notify_all();
  }
  Status Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
    return first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;  // guarded by mu_
  Status first_;     // guarded by mu_
};

std::string ErrorText(const Status& s) {
  return s.ok() ? "<nil>" : s.ToString();
}

}  // namespace

void zornPlaylistDir::downloadFiles() {
  std::optional<Context> run;
  std::shared_ptr<Queue<progressInfo>> queue;
  {
    std::lock_guard lock(mu);
    run = Downloading;
    queue = progress;
  }
  if (!run || !queue) return;  // the run was forgotten before it began
  downloadFiles(*run, queue);
}

void zornPlaylistDir::downloadFiles(const Context& runCtx,
                                    const std::shared_ptr<Queue<progressInfo>>& queue) {
  zornFs& fs = *myFileSystem;
  auto slots = std::make_shared<FairSlots>(2);
  auto group = std::make_shared<TaskGroup>();
  const std::optional<Context> run = runCtx;
  Go([self = shared_from_this(), ctx = *run, queue] { self->ProgressWriter(ctx, queue); });

  auto settings = fs.root().Settings.load();
  const std::string format = settings ? settings->Format : "";
  {
    std::lock_guard lock(mu);
    auto tracks = TracksSnapshot();
    for (size_t p = 0; p < tracks->size(); ++p) {
      const auto& track = (*tracks)[p];
      {
        std::lock_guard track_lock(track->mu);
        MediaFormat media = FormatFor(format, track->FileFormat);
        std::string name = DisplayName(static_cast<int64_t>(p), track->Artist, track->Title,
                                       track->Post, media.extension);
        std::unique_lock state_lock(fs.saveMu);
        track->Filename = std::move(name);
        track->Token = fs.root().Token;
      }
      if (!Download) continue;
      group->Add();
      Go([track, ctx = *run, queue, slots, group, p] {
        Status s = track->Download(ctx, *queue, *slots, static_cast<int64_t>(p));
        std::string id;
        {
          std::lock_guard track_lock(track->mu);
          id = track->Id;
        }
        ZLOG("done download {} {} {}\n", p, ErrorText(s), id);
        group->Done(s);
      });
    }
  }
  const Status failed = group->Wait();
  if (!failed.ok()) ZLOG("download err: {}", failed.ToString());
  std::lock_guard lock(mu);
  // A newer run may have taken this one's place meanwhile; it stays registered.
  if (Downloading && *Downloading == *run) {
    Downloading.reset();
    // No track stays missing until the next start: the run comes back for the failed ones.
    if (!failed.ok() && !run->Done() && Download) ScheduleRerun();
  }
}

void zornPlaylistDir::ScheduleRerun() {
  if (RerunCancel) RerunCancel();
  auto [ctx, cancel] = Context::WithCancel(Context());
  RerunCancel = cancel;
  const auto delay = myFileSystem.load()->env().timing.rerunDelay;
  Go([self = shared_from_this(), ctx = std::move(ctx), delay] {
    if (ctx.SleepFor(delay)) return;  // a run started meanwhile, or the playlist went
    ZLOG("download rerun for failed tracks");
    self->GetTracks(true);
  });
}

}  // namespace zorn
