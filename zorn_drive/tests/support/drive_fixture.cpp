/*
 * Builds a whole drive service inside the test process and offers small file helpers around it.
 * The constructor wires one pipe as the service's standard output (the test keeps the read end),
 * sends the service log to a file in a folder of its own, chooses either an in-process FakeNetwork
 * or a real HTTPS network, fills a DriveEnv and creates the zornFs that `myFileSystem` then points
 * at. TakeOutputLines and WaitForOutput consume that pipe line by line, keeping an unfinished tail
 * for the next call. The destructor stops the service's tasks before any member it relies on is
 * destroyed.
 */
#include "drive_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/platform.h"
#include "tree/drive_env.h"

namespace zorn::testing {

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in the buffer in place and returns it, or null on
  // failure.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zorn-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // Removal errors land in `ec` and are dropped, so the destructor never throws.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string: nothing is inserted into `s`.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list rather than an error.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(dir);
  }
  return names;
}

void WriteFile(const std::string& path, const std::string& data) {
  // trunc replaces whatever the file held before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool Exists(const std::string& path) {
  // F_OK tests existence only; access follows links, so a dangling link counts as absent.
  return ::access(path.c_str(), F_OK) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

DriveFixture::DriveFixture(DriveOptions options) {
  // As the service does at start-up: a task that writes a line after the test closed its
  // end of the output pipe gets an error instead of ending the test process.
  platform::IgnoreBrokenPipes();
  int fds[2];
  // O_CLOEXEC keeps both ends out of any program the test process starts.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  outRead_.reset(fds[0]);
  outWrite_.reset(fds[1]);
  ::fcntl(outRead_.get(), F_SETFL, O_NONBLOCK);
  out_ = std::make_unique<OutputLines>(outWrite_.get());
  // The log goes to a folder apart from the storage folder the drive works in.
  logFd_.reset(::open((logDir_.path() + "/drive.log").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  log::RedirectForTest(logFd_.get());

  // Off, as in the product until the front end sends a limit.
  auto downloadLimit = std::make_shared<http::BandwidthLimit>();
  if (options.fakeNetwork) {
    fake_ = std::make_unique<FakeNetwork>();
  } else {
    // The same BandwidthLimit object goes to the network here and to env.downloadLimit below.
    auto net =
        http::CurlNetwork::Create({.extra_ca_file = options.caFile}, StallSeconds(options.timing),
                                  options.maxAnswer, options.timing.downloadMinRate, downloadLimit);
    if (!net.ok()) throw std::runtime_error("network: " + net.status().ToString());
    net_ = std::move(net.value());
  }

  DriveEnv env;
  env.storageDir = storage_.path();
  env.service.api_host = options.apiHost;
  env.service.site_domain = options.siteDomain;
  env.service.site_address = "zornet.test";
  env.service.ca_file = options.caFile;
  env.mountPoint = storage_.path() + "/mnt";
  env.out = out_.get();
  // Exactly one of fake_ and net_ is set, so this picks whichever the options asked for.
  env.net = fake_ ? static_cast<http::Network*>(fake_.get()) : net_.get();
  env.downloadLimit = downloadLimit;
  env.timing = options.timing;
  env.clock = options.clock;
  env.debug = options.debug;
  fs_ = std::make_unique<zornFs>(std::move(env), options.token);
  myFileSystem = fs_.get();
}

// Members are destroyed in reverse order of declaration, so fs_ goes first and the network, output
// and log file outlive it; the log is pointed back at stderr before logFd_ closes.
DriveFixture::~DriveFixture() {
  // Every task of the service ends here (a pending come-back of a run included), while the
  // network, the output and the log it uses are still in place; the members go after it.
  fs_->StopTasks();
  log::RedirectForTest(STDERR_FILENO);
}

std::vector<std::string> DriveFixture::TakeOutputLines() {
  char buf[65536];
  for (;;) {
    // On the non-blocking pipe an empty buffer makes read return -1, which ends the loop like end
    // of file.
    ssize_t n = ::read(outRead_.get(), buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  size_t nl;
  // A last line without its newline stays in pending_; for "a\nb" this returns {"a"} and keeps
  // "b".
  while ((nl = pending_.find('\n')) != std::string::npos) {
    lines.push_back(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
  }
  return lines;
}

std::string DriveFixture::WaitForOutput(const std::string& needle, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The do-while checks at least once, even with `ms` 0; lines that lack `needle` are consumed and
  // lost to later calls.
  do {
    for (auto& line : TakeOutputLines())
      if (line.find(needle) != std::string::npos) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return "";
}

std::string DriveFixture::LogText() const {
  return ReadFile(logDir_.path() + "/drive.log");
}

bool DriveFixture::WaitForLog(const std::string& needle, int ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    // The whole log file is read again on every 10 ms round.
    if (LogText().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::shared_ptr<zornPlaylistDir> DriveFixture::AddPlaylist(
    const std::string& id, int64_t count, const std::vector<std::string>& trackIds) {
  // The playlist's fields are filled under its own lock, and every track gets the fixed size 1000
  // and date shown.
  auto pl = std::make_shared<zornPlaylistDir>();
  MutexLock lock(pl->mu);
  pl->Id = id;
  pl->Name = "Playlist " + id;
  pl->Category = "own";
  pl->Playlist = "/api2/playlists/tracks?id=" + id;
  pl->Count = count;
  pl->Download = count > 0;
  auto tracks = std::make_shared<TrackList>();
  for (const auto& t : trackIds) {
    auto track = std::make_shared<zornFile>();
    track->Id = t;
    track->Sizebyte = 1000;
    track->Playlist = id;
    track->AddDate = "2019-03-01 12:00:00";
    tracks->push_back(track);
  }
  pl->Tracks.store(tracks);
  // The catalogue is replaced, not edited: the current snapshot is copied, the playlist appended
  // and the new list stored, so anyone holding the old list keeps it unchanged.
  auto list = std::make_shared<PlaylistList>(*root().Playlists.Snapshot());
  list->push_back(pl);
  root().Playlists.Playlists.store(list);
  return pl;
}

}  // namespace zorn::testing
