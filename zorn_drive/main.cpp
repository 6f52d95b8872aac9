// zorn_drive: the drive service. Started by the front end with the session token; keeps the
// kept playlists in a local cache and serves them as a read-only drive.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/platform.h"
#include "binding/mount.h"
#include "http/curl/http_client.h"
#include "http/service_config.h"
#include "tree/drive_env.h"
#include "tree/storage_dir.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// The front end hands the token over in this variable: unlike the command line, another
// local user cannot read a process's environment.
constexpr const char* kTokenVariable = "ZORN_DRIVE_TOKEN";

struct Options {
  std::optional<std::string> token;  // the -token option, when given
  bool debug = false;
};

// Standard output, shared by notices and progress lines; lives until the process ends.
OutputLines& Out() {
  static auto* out = new OutputLines(STDOUT_FILENO);
  return *out;
}

// A start that cannot go on: the cause on standard error and, once it is open, in the log,
// and a "close" notice naming it, so the front end can tell the user why the drive did not
// come. Never carries the token.
[[noreturn]] void FailStart(const std::string& cause, int status, bool logOpen) {
  WriteNotice(Out(), "close", "Could not start drive: " + cause);
  std::fprintf(stderr, "%s\n", cause.c_str());
  if (logOpen) ZLOG("{}", cause);
  terminate(status);
}

[[noreturn]] void Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "%s\n", problem);
  std::fputs(
      "Usage of zorn_drive:\n"
      "  -debug\n"
      "    \tdebug\n"
      "  -version\n"
      "    \tprint the version and exit\n"
      "  -token string\n"
      "    \taccess token\n",
      stderr);
  WriteNotice(Out(), "close",
              std::string("Could not start drive: ") + (problem ? problem : "bad command line"));
  std::exit(2);
}

bool ParseBool(const char* text, bool* out) {
  std::string_view v = text;
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    *out = true;
  } else if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// getopt_long_only takes any unambiguous prefix of an option name ("-t", "-tok"). Only the
// exact names are accepted, so that the blanking of the token (which looks for "token")
// finds every value the parser took. Parsing stops at "--" and at the first argument that is
// not an option, as getopt's "+" mode does.
void RequireExactNames(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--" || arg.size() < 2 || arg[0] != '-') return;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    const bool inlineValue = name.find('=') != std::string_view::npos;
    name = name.substr(0, name.find('='));
    if (name == "token") {
      if (!inlineValue) ++i;  // the next argument is the value, whatever it looks like
    } else if (name != "debug" && name != "version") {
      Usage("flag provided but not defined");
    }
  }
}

// Options are a hyphen and a name ("-token X", "-token=X", also with two hyphens).
Options ParseCommandLine(int argc, char** argv) {
  static const option kOptions[] = {
      {"token", required_argument, nullptr, 't'},
      {"debug", optional_argument, nullptr, 'd'},
      {"version", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  RequireExactNames(argc, argv);
  Options opts;
  opterr = 0;
  for (;;) {
    int c = getopt_long_only(argc, argv, "+", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 't':
        opts.token = optarg;
        break;
      case 'd':
        if (optarg && !ParseBool(optarg, &opts.debug)) Usage("invalid value for flag -debug");
        if (!optarg) opts.debug = true;
        break;
      case 'v':
        // Before anything is made or started: only the version, on standard output.
        std::printf("zorn_drive %s\n", ZORN_VERSION);
        std::exit(0);
      case ':':
        Usage("flag needs an argument");
      default:
        Usage("flag provided but not defined");
    }
  }
  return opts;
}

std::string MountPoint() {
  if (const char* m = std::getenv("ZORN_DRIVE_MOUNT"); m && *m) return m;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/ZornDrive";
}

[[noreturn]] void ServeInterrupts(zornFs& fs) {
  std::string name = platform::WaitForInterrupt();
  ZLOG("Got {} signal. Aborting...\n", name);
  fs.SaveToDisk();
  terminate(1);
}

// The log's rotation size: the product's, or a small one a test sets in
// ZORN_DRIVE_TEST_LOG_LIMIT (bytes) to see rotations without writing megabytes.
uint64_t LogRotationSize() {
  const char* value = std::getenv("ZORN_DRIVE_TEST_LOG_LIMIT");
  if (value == nullptr) return log::kRotateAtBytes;
  uint64_t bytes = 0;
  const std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc() || end != text.data() + text.size() || bytes == 0)
    return log::kRotateAtBytes;
  return bytes;
}

}  // namespace

int Main(int argc, char** argv) {
  // First, before any thread or child exists: the token leaves the environment, no core
  // dump can hold it, and every file the service makes is the user's alone.
  const std::string tokenFromEnvironment = platform::TakeEnvironmentSecret(kTokenVariable);
  platform::DisableCoreDumps();
  ::umask(077);
  const Options opts = ParseCommandLine(argc, argv);
  platform::HideTokenArgument(argc, argv);
  // "-token VALUE" still works for callers that use it, and wins over the variable.
  const std::string token = opts.token.value_or(tokenFromEnvironment);
  platform::IgnoreBrokenPipes();
  platform::BlockInterruptSignals();

  Result<std::string> cacheDir = platform::UserCacheDir();
  if (!cacheDir.ok()) {
    WriteNotice(Out(), "close", "Could not start drive: homedir cannot be detected");
    std::fputs("homedir cannot be detected\n", stderr);
    return 2;
  }
  // The addresses carry the token with every request: anything but https is refused
  // before anything is made or sent.
  Result<ServiceConfig> config = ServiceConfig::FromEnvironment();
  if (!config.ok()) FailStart("configuration err: " + config.status().ToString(), 1, false);

  const std::string storageDir = cacheDir.value() + "/ZornDrive";
  // A new account may have no cache folder yet; the service makes it rather than failing
  // to open its log.
  ::mkdir(cacheDir.value().c_str(), 0700);
  int mkdirErr = 0;
  if (Status s = PrepareStorageDir(storageDir, &mkdirErr); !s.ok())
    FailStart(s.ToString(), 1, false);
  if (Status s = log::OpenFile(storageDir + "/drive.log", LogRotationSize()); !s.ok())
    FailStart(s.ToString(), 1, false);
  if (mkdirErr != 0 && mkdirErr != EEXIST) ZLOG("mkdir err: {}", std::strerror(mkdirErr));
  ZLOG("loaded");

  const Timing timing = TimingFromEnvironment();
  // Off until the front end sends the user's limit.
  auto downloadLimit = std::make_shared<http::BandwidthLimit>();
  Result<std::unique_ptr<http::CurlNetwork>> net = http::CurlNetwork::Create(
      {.extra_ca_file = config->ca_file}, StallSeconds(timing), http::CurlClient::kDefaultMaxAnswer,
      timing.downloadMinRate, downloadLimit);
  if (!net.ok()) FailStart("network setup err: " + net.status().ToString(), 1, true);

  DriveEnv env;
  env.storageDir = storageDir;
  env.service = config.value();
  env.mountPoint = MountPoint();
  env.out = &Out();
  env.net = net.value().release();  // lives until the process ends
  env.downloadLimit = downloadLimit;
  env.timing = timing;
  env.debug = opts.debug;
  auto* fs = new zornFs(std::move(env), token);  // never freed: tasks use it until _exit
  myFileSystem = fs;
  std::shared_ptr<zornFs> fsHandle(fs, [](zornFs*) {});

  fs->LoadFromDisk();
  ZLOG(token.empty() ? "started without an access token" : "access token given");

  // The service's three standing tasks; without any of them it cannot be steered, stopped
  // or counted, so it does not start. The service is never stopped as a whole: it ends
  // through its exit paths, which the interrupt task is one of.
  const std::function<void()> standingTasks[] = {[fs] { ServeInterrupts(*fs); },
                                                 [fs] { fs->MessagesReader(STDIN_FILENO); },
                                                 [fs] { fs->SendChunks(); }};
  for (const auto& task : standingTasks)
    if (Status started = fs->Spawn(task); !started.ok()) FailStart(started.ToString(), 1, true);

  if (!fs->LoadSettings()) {
    if (fs->root().Settings.load()) {
      ZLOG("Offline mode");
    } else {
      fs->SendMessage("close", "Could not load settings, please restart application");
      ZFATAL("could not load settings, exiting");
    }
  }
  fs->root().GetPlaylists();
  auto playlists = fs->root().Playlists.Snapshot();
  for (const auto& pl : *playlists)
    if (pl->Download) pl->PrintProgress(0, 0, 0);
  fs->CleanupStorage();
  for (const auto& pl : *playlists) {
    {
      MutexLock lock(pl->mu);
      pl->Downloading.reset();
    }
    if (pl->Download) pl->GetTracks(true);
  }

  const std::string& mountPoint = fs->env().mountPoint;
  // Write-protected: programs learn at their first change that the drive is read-only.
  Result<binding::MountHandle> mount =
      binding::Mount({mountPoint, fsHandle, binding::kMountWriteProtect});
  if (!mount.ok()) {
    fs->SendMessage("close",
                    "Could not mount drive, please check availability of disk " + mountPoint);
    ZFATAL("Mount failed:{}", mount.status().ToString());
  }
  if (Status end = mount->Wait(); !end.ok()) ZLOG("Filesystem exit: {}", end.ToString());
  terminate(0);
}

}  // namespace zorn

int main(int argc, char** argv) {
  return zorn::Main(argc, argv);
}
