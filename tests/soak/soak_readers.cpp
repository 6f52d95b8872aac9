/*
 * Implements the soak's readers. Player picks a random matching folder and track, reads a tenth of
 * it, pauses, then reads the rest in 32 KiB preads. Sampler preads 512-byte pieces at random
 * offsets of its own tracks until each track has had a quarter of its size asked for. Both add to
 * a shared ReadCounters and bump its progress counter after every listing and every pread, so the
 * watchdog sees them move; Fd closes each track when the call returns.
 */
#include "soak_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace zorn::soak {
namespace {

constexpr int64_t kPlayChunk = 32 * 1024;  // below the mount's largest single request

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The names are sorted, so FindFolder's first match and the picks by index do not depend on the
// order the directory returns.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != "desktop.ini") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> ListFolder(const std::string& folder) {
  // The tracks: the folder's playlist file is no track to play.
  std::vector<std::string> tracks = Entries(folder);
  std::erase_if(tracks, [](const std::string& name) { return name.ends_with(".m3u8"); });
  return tracks;
}

std::string FindFolder(const std::string& mount, const std::string& name) {
  // The first match in sorted order wins when several folders hold the name.
  for (const auto& entry : Entries(mount))
    if (entry.find(name) != std::string::npos) return mount + "/" + entry;
  return "";
}

Player::Player(std::string mount, std::vector<std::string> folderNames, int pauseMs, unsigned seed,
               ReadCounters& counters)
    : mount_(std::move(mount)),
      folderNames_(std::move(folderNames)),
      pauseMs_(pauseMs),
      rng_(seed),
      counters_(counters) {}

bool Player::ReadRange(int fd, int64_t from, int64_t to) {
  std::vector<char> buf(kPlayChunk);
  // Each call asks for a whole chunk, even near `to`, and bytesAsked counts that whole length: for
  // a 100000-byte track the first range, ending at 10000, is one pread of 32768 bytes.
  for (int64_t off = from; off < to;) {
    ++counters_.reads;
    counters_.bytesAsked += kPlayChunk;
    ssize_t n = ::pread(fd, buf.data(), buf.size(), off);
    // Progress moves whether the read failed or not.
    ++counters_.progress;
    if (n < 0) {
      ++counters_.readFailures;
      return false;
    }
    if (n == 0) return true;  // the end came early: a transfer still runs
    counters_.bytesGot += n;
    off += n;
  }
  return true;
}

void Player::PlayOne() {
  const std::string& pick = folderNames_[rng_() % folderNames_.size()];
  const std::string folder = FindFolder(mount_, pick);
  std::vector<std::string> tracks =
      folder.empty() ? std::vector<std::string>{} : ListFolder(folder);
  // Progress moves here even when no track is found, so an empty or missing folder still counts as
  // activity.
  ++counters_.progress;
  if (tracks.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // removed just now
    return;
  }
  Fd fd(::open((folder + "/" + tracks[rng_() % tracks.size()]).c_str(), O_RDONLY));
  if (fd.get() < 0) {
    ++counters_.openFailures;
    return;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size == 0) {
    ++counters_.openFailures;
    return;
  }
  // At least one byte comes first: a 25-byte file gives a tenth of 2.
  const int64_t tenth = std::max<int64_t>(1, st.st_size / 10);
  if (!ReadRange(fd.get(), 0, tenth)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
  // A track counts as played only when both ranges finish without a read error.
  if (ReadRange(fd.get(), tenth, st.st_size)) ++counters_.tracksPlayed;
}

Sampler::Sampler(std::vector<std::string> paths, unsigned seed, ReadCounters& counters)
    : paths_(std::move(paths)), rng_(seed), counters_(counters) {
  // The look at each track before its first read gives the service its size, which the
  // service then takes as the whole of the listen.
  for (const auto& p : paths_) {
    struct stat st;
    // A track whose stat fails gets size 0 and is never picked, since no piece fits in a quarter
    // of 0.
    sizes_[p] = ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
    asked_[p] = 0;
  }
}

int64_t Sampler::budgetReads() const {
  int64_t n = 0;
  // Example: a 40000-byte track gives 40000 / 4 / 512 = 19 reads, the same count SampleOne allows
  // for it.
  for (const auto& [path, size] : sizes_) n += size / 4 / kSamplePiece;
  return n;
}

bool Sampler::SampleOne() {
  std::vector<std::string> open;
  for (const auto& p : paths_)
    if (asked_[p] + kSamplePiece <= sizes_[p] / 4) open.push_back(p);
  if (open.empty()) return false;
  const std::string& path = open[rng_() % open.size()];
  Fd fd(::open(path.c_str(), O_RDONLY));
  if (fd.get() < 0) {
    ++counters_.openFailures;
    // True even though the open failed; the piece is not counted against the budget, so the track
    // can be tried again.
    return true;
  }
  char buf[kSamplePiece];
  // Offsets lie between 0 and size - 513, so the piece always lies within the file; any open track
  // is at least 2048 bytes.
  const int64_t offset = static_cast<int64_t>(rng_() % (sizes_[path] - kSamplePiece));
  ++counters_.reads;
  counters_.bytesAsked += kSamplePiece;
  // The budget is charged before the read, so a failed read still uses it up.
  asked_[path] += kSamplePiece;
  ssize_t n = ::pread(fd.get(), buf, sizeof buf, offset);
  ++counters_.progress;
  if (n < 0) {
    ++counters_.readFailures;
  } else {
    counters_.bytesGot += n;
  }
  return true;
}

}  // namespace zorn::soak
