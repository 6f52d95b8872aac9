// A drive service in the test process: a temporary storage folder, standard output on a
// pipe the test reads, the log in a file the test reads, and `myFileSystem` set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "fake_network.h"
#include "http/curl/http_client.h"
#include "tree/zorn_fs.h"

namespace zorn::testing {

// A field of a record (playlist, track, catalogue), read under the record's lock: tests
// read what the service's tasks may be writing, and follow the same lock rule.
template <class Record, class Field>
Field Locked(const Record& record, Field Record::*field) {
  MutexLock lock(record.mu);
  return record.*field;
}

// A fresh temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// The names in a folder, without those starting with '.'; none when it cannot be read
// (a drive that was just killed, a folder taken away).
std::vector<std::string> FolderNames(const std::string& folder);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// The size of the file at `path` (links followed); -1 when there is none.
int64_t FileSize(const std::string& path);

// A steady clock the test moves by hand, for DriveOptions::clock. It starts at the real
// time; the drive keeps it through Source(), so it may outlive this object.
class ManualClock {
 public:
  ManualClock() : state_(std::make_shared<State>()) {}
  Context::Clock::time_point Now() const { return state_->Now(); }
  void Advance(Context::Clock::duration by) {
    std::lock_guard lock(state_->mu);
    state_->now += by;
  }
  std::function<Context::Clock::time_point()> Source() const {
    return [state = state_] { return state->Now(); };
  }

 private:
  struct State {
    Context::Clock::time_point Now() {
      std::lock_guard lock(mu);
      return now;
    }
    std::mutex mu;
    Context::Clock::time_point now = Context::Clock::now();  // guarded by mu
  };
  std::shared_ptr<State> state_;
};

struct DriveOptions {
  std::string apiHost = "https://127.0.0.1:9";  // nothing listens there
  std::string siteDomain = "zornet.localhost:9";
  std::string caFile;
  std::string token = "test-token-0123456789";
  Timing timing;
  // The steady time of the track lists' age (DriveEnv::clock); empty: the steady clock.
  std::function<Context::Clock::time_point()> clock;
  bool debug = false;  // the -debug flag: every read of a track file is logged
  size_t maxAnswer = http::CurlClient::kDefaultMaxAnswer;  // the longest whole answer
  // The drive talks to an in-process FakeNetwork (fake()) instead of HTTPS.
  bool fakeNetwork = false;
};

class DriveFixture {
 public:
  explicit DriveFixture(DriveOptions options = {});
  ~DriveFixture();

  zornFs& fs() { return *fs_; }
  zornRootDir& root() { return fs_->root(); }
  const std::string& storage() const { return storage_.path(); }
  // The in-process network; only with DriveOptions::fakeNetwork.
  FakeNetwork& fake() { return *fake_; }

  // The lines written to standard output so far (and not returned before).
  std::vector<std::string> TakeOutputLines();
  // Waits up to `ms` for a line that contains `needle`; returns it or "".
  std::string WaitForOutput(const std::string& needle, int ms = 5000);
  // Everything logged so far.
  std::string LogText() const;
  // Waits up to `ms` until the log contains `needle`.
  bool WaitForLog(const std::string& needle, int ms = 5000) const;

  // Adds a playlist to the catalogue (kept when `count` > 0) with tracks of the given ids.
  std::shared_ptr<zornPlaylistDir> AddPlaylist(const std::string& id, int64_t count,
                                               const std::vector<std::string>& trackIds);

 private:
  TempDir storage_;
  TempDir logDir_;
  UniqueFd outRead_;
  UniqueFd outWrite_;
  UniqueFd logFd_;
  std::string pending_;
  std::unique_ptr<OutputLines> out_;
  std::unique_ptr<http::CurlNetwork> net_;
  std::unique_ptr<FakeNetwork> fake_;
  std::unique_ptr<zornFs> fs_;
};

}  // namespace zorn::testing
