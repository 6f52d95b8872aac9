// Mount() and the MountHandle for the FUSE backend: prepares the mount point, starts the
// multithreaded request loop on its own thread and removes the mount again.
#include <fmt/format.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/process_exit.h"
#include "binding/fuse/fuse_backend.h"
#include "binding/fuse/mount_point.h"
#include "binding/mount.h"
#include "binding/results.h"

namespace zorn::binding {

struct MountState {
  std::string mount_point;
  std::unique_ptr<FuseBackend> backend;
  fuse_session* session = nullptr;  // owned by the loop thread once it runs
  std::string connection;           // the kernel's number of this FUSE connection

  // Orders the mount against the removal at process end: a process that ends while the
  // mount is being made waits for it and removes it.
  std::mutex mount_mu;
  bool mounted = false;  // guarded by mount_mu

  std::mutex mu;
  std::condition_variable ended_cv;
  std::optional<Status> result;  // guarded by mu; set once, when the loop has ended
};

namespace {

constexpr int kMaxWorkerThreads = 16;
// How long Unmount lets a detached mount drain before it ends the connection.
constexpr auto kDetachGrace = std::chrono::seconds(2);
constexpr auto kAbortGrace = std::chrono::seconds(10);

std::mutex fuse_log_mu;
std::string last_fuse_message;  // guarded by fuse_log_mu

// The library's own messages go to the service log; the last one explains a failure.
void ForwardFuseLog(enum fuse_log_level level, const char* format, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string message = text;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  {
    std::lock_guard lock(fuse_log_mu);
    if (level <= FUSE_LOG_ERR) last_fuse_message = message;
  }
  ZLOG("fuse: {}", message);
}

void InstallFuseLog() {
  static std::once_flag once;
  std::call_once(once, [] { fuse_set_log_func(ForwardFuseLog); });
}

std::string TakeLastFuseMessage() {
  std::lock_guard lock(fuse_log_mu);
  std::string message;
  message.swap(last_fuse_message);
  return message;
}

// fsname and subtype are option values: keep them to characters that need no escaping.
std::string OptionValue(const std::string& text, const std::string& fallback) {
  std::string out;
  for (char c : text) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
    out += plain ? c : '_';
  }
  return out.empty() ? fallback : out;
}

void RunLoop(std::shared_ptr<MountState> state) {
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, kMaxWorkerThreads);
  fuse_loop_cfg_set_clone_fd(config, 1);
  const int rc = fuse_session_loop_mt(state->session, config);
  fuse_loop_cfg_destroy(config);
  fuse_session_unmount(state->session);
  fuse_session_destroy(state->session);
  state->session = nullptr;

  Status result;
  if (rc != 0) {
    const int err = rc < 0 ? -rc : rc;
    result = Status::IoError(fmt::format("FUSE failed: code={} {}", rc, Quote(std::strerror(err))));
  }
  std::lock_guard lock(state->mu);
  state->result = result;
  state->ended_cv.notify_all();
}

bool Ended(MountState& state) {
  std::lock_guard lock(state.mu);
  return state.result.has_value();
}

struct FuseArgs {
  std::vector<std::string> values;
  std::vector<char*> argv;
  fuse_args args{};

  explicit FuseArgs(std::vector<std::string> list) : values(std::move(list)) {
    for (auto& v : values) argv.push_back(v.data());
    args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  }
  ~FuseArgs() { fuse_opt_free_args(&args); }
  FuseArgs(const FuseArgs&) = delete;
  FuseArgs& operator=(const FuseArgs&) = delete;
};

}  // namespace

const std::string& MountHandle::MountPoint() const {
  return state_->mount_point;
}

Status MountHandle::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->ended_cv.wait(lock, [&] { return state_->result.has_value(); });
  return *state_->result;
}

std::optional<Status> MountHandle::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  if (!state_->ended_cv.wait_for(lock, timeout, [&] { return state_->result.has_value(); })) {
    return std::nullopt;
  }
  return *state_->result;
}

Status MountHandle::Unmount() {
  if (Ended(*state_)) return Wait();
  Status detached = DetachMount(state_->mount_point);
  if (!detached.ok()) return detached;
  if (auto result = WaitFor(kDetachGrace)) return *result;
  // A program still holds the detached mount; end the connection under it.
  AbortFuseConnection(state_->connection);
  if (auto result = WaitFor(kAbortGrace)) return *result;
  return Status::IoError(
      fmt::format("the drive at {} is detached but still held by a program", state_->mount_point));
}

Result<MountHandle> Mount(const Config& config) {
  if (!config.FileSystem) return Status::InvalidArgument("no file system to mount");
  InstallFuseLog();
  if (Status device = CheckFuseDevice(); !device.ok()) return device;
  Result<std::string> mount_point = PrepareMountPoint(config.Path);
  if (!mount_point.ok()) return mount_point.status();

  auto [ctx, cancel] = config.FileSystem->WithContext(Context());
  Result<VolumeInformation> volume = config.FileSystem->GetVolumeInformation(ctx);
  cancel();
  const std::string fsname =
      OptionValue(volume.ok() ? volume->VolumeName : std::string(), "zorn_drive");
  const std::string subtype =
      OptionValue(volume.ok() ? volume->FileSystemName : std::string(), "zorn");

  // Read-write for the kernel and without default_permissions: every change reaches the
  // objects, which decide and log; a write-protected drive then answers EROFS itself. A
  // kernel read-only mount would answer those changes before any object could log them.
  // No allow_other: the drive serves the user who runs the service.
  std::vector<std::string> args = {"zorn_drive", "-o",
                                   fmt::format("fsname={},subtype={}", fsname, subtype)};
  FuseArgs fuse_args(std::move(args));

  auto state = std::make_shared<MountState>();
  state->mount_point = mount_point.value();
  state->backend = std::make_unique<FuseBackend>(config.FileSystem, getuid(), getgid(),
                                                 (config.Flags & kMountWriteProtect) != 0);
  TakeLastFuseMessage();
  state->session = fuse_session_new(&fuse_args.args, &FuseBackend::Operations(),
                                    sizeof(fuse_lowlevel_ops), state->backend.get());
  if (state->session == nullptr) {
    return Status::IoError(fmt::format("cannot start the FUSE session: {}", TakeLastFuseMessage()));
  }
  // The mount goes with the process, whichever way it ends: the removal is registered
  // before the mount exists, so no moment is left in which an ending process forgets it.
  std::weak_ptr<MountState> weak = state;
  AtTerminate([weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->mount_mu);
    if (s->mounted && !Ended(*s)) DetachMount(s->mount_point);
  });
  {
    std::lock_guard lock(state->mount_mu);
    if (fuse_session_mount(state->session, state->mount_point.c_str()) != 0) {
      fuse_session_destroy(state->session);
      const std::string why = TakeLastFuseMessage();
      return Status::IoError(
          fmt::format("cannot mount at {}{}{}", state->mount_point, why.empty() ? "" : ": ", why));
    }
    state->mounted = true;
  }
  state->connection = FuseConnectionOf(state->mount_point);
  // The loop thread owns a reference, so the state outlives every request it serves.
  try {
    std::thread(RunLoop, state).detach();
  } catch (const std::system_error& e) {
    // No thread to serve it: the mount goes again rather than standing unserved.
    std::lock_guard lock(state->mount_mu);
    fuse_session_unmount(state->session);
    fuse_session_destroy(state->session);
    state->session = nullptr;
    state->mounted = false;
    return Status::IoError(
        fmt::format("cannot serve the drive at {}: {}", state->mount_point, e.what()));
  }
  return MountHandle(state);
}

}  // namespace zorn::binding
