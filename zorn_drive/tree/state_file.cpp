// The state file "playlists.json": the saved part of the record tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/mapped_file.h"
#include "base/posix_io.h"
#include "base/unique_fd.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// Temporary files of a save: the prefix and six characters that mkostemp picks.
constexpr std::string_view kTempPrefix = ".playlists.json.";

// A load keeps a container of more parsed values than this aside until it is decoded: a
// playlist of 100 tracks has about 2,500, a track 25.
constexpr uint32_t kNodesKeptAtOnce = 1024;

// Writes `data` beside `path` and renames it over `path`, so that a crash, a kill or a full
// disk during the write leaves the previous file whole. The temporary name starts with "."
// so the storage clean-up never takes it for a cache file.
Status ReplaceFile(const std::string& dir, const std::string& path, std::string_view data,
                   const std::function<void()>& beforeRename) {
  std::string tmp = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return Status::FromErrno(errno);
  Status s = WriteAll(fd.get(), data);
  // The state names the user's playlists and listening: the user's alone.
  if (s.ok() && ::fchmod(fd.get(), 0600) != 0) s = Status::FromErrno(errno);
  if (s.ok() && ::fsync(fd.get()) != 0) s = Status::FromErrno(errno);
  fd.reset();
  if (beforeRename) beforeRename();
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) s = Status::FromErrno(errno);
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  // The rename itself must reach the disk before the save counts as done.
  if (UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirfd)
    ::fsync(dirfd.get());
  return Status::Ok();
}

// A save that was killed between writing its temporary file and renaming it leaves the
// file behind. Its name starts with "." so the storage clean-up passes it by; without this
// every such crash would keep its copy of the state for good.
void RemoveUnfinishedSaves(const std::string& dir) {
  std::vector<std::string> names;
  {
    FolderListing listing(dir);
    while (std::optional<std::string> name = listing.Next()) {
      if (name->starts_with(kTempPrefix) && name->size() == kTempPrefix.size() + 6)
        names.push_back(std::move(*name));
    }
  }
  for (const auto& name : names) {
    if (::unlink((dir + "/" + name).c_str()) == 0) ZLOG("removed: {}", name);
  }
}

// True when `path` is still the file a save made: same file, size and modification time.
// A file replaced, removed or touched by anyone else is written again.
template <class Written>
bool StillInPlace(const std::string& path, const Written& w) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == w.dev && st.st_ino == w.ino && st.st_size == w.size &&
         st.st_mtim.tv_sec == w.mtime.tv_sec && st.st_mtim.tv_nsec == w.mtime.tv_nsec;
}

}  // namespace

std::string zornFs::StatePath() const {
  return env_.storageDir + "/playlists.json";
}

// Runs at start-up before any other task touches the tree, so it takes no locks of its
// own beyond the record locks the decoder takes.
Status zornFs::LoadFromDisk() {
  RemoveUnfinishedSaves(env_.storageDir);
  const std::string path = StatePath();
  if (::access(path.c_str(), F_OK) == 0) {
    Result<MappedFile> file = MappedFile::Open(path);
    if (!file.ok()) return Status::IoError("load from disk read err: " + file.status().ToString());
    // A state of many playlists is decoded without its whole text or all of its parsed
    // nodes resident at once: a playlist's tracks, the sizes and the listening table are
    // each parsed when they are decoded, from pages of the file read again.
    json::ParseOptions options;
    options.deferAbove = kNodesKeptAtOnce;
    options.releasePages = [&file = file.value()](std::string_view part) { file.Release(part); };
    if (Status s = json::DecodeInto(file.value().text(), root(), json::Source::kLocal, options);
        !s.ok())
      ZLOG("err: {}", s.ToString());
  }
  // "played": null in the file leaves an empty table, never none; the queue is not saved.
  if (!root().PlayedChan)
    root().PlayedChan = std::make_shared<Queue<playTime>>(zornRootDir::kPlayedQueueSize);
  return Status::Ok();
}

void zornFs::StopSaving() {
  std::lock_guard serial(saveFileMu_);
  closing_ = true;
}

void zornFs::SetSaveHookForTest(std::function<void()> hook) {
  std::lock_guard serial(saveFileMu_);
  saveHook_ = std::move(hook);
}

Status zornFs::SaveToDisk(SaveMode mode) {
  std::lock_guard serial(saveFileMu_);
  if (closing_) return Status::Ok();
  // The catalogue, the file's first member, is written under the catalogue and playlist
  // locks, before the state lock: no task may take a playlist lock while it holds the state
  // lock. The rest follows in the same text, under the state lock.
  json::Writer file(json::Style::kIndented);
  file.BeginObject();
  json::WriteMembers(root(), file, 0, 1);
  {
    ReaderLock lock(saveMu);
    json::WriteMembers(root(), file, 1);
  }
  file.EndObject();
  std::string text = file.Take();
  // Two texts of one length and one 64-bit hash would skip a save; the next change writes.
  const size_t hash = std::hash<std::string_view>{}(text);
  if (mode == SaveMode::kWhenChanged && static_cast<off_t>(text.size()) == lastWritten_.size &&
      hash == lastWritten_.hash && StillInPlace(StatePath(), lastWritten_))
    return Status::Ok();
  ZLOG("saving");
  lastWritten_ = {};
  if (Status s = ReplaceFile(env_.storageDir, StatePath(), text, saveHook_); !s.ok()) {
    // The periodic save does not look at the result, so the reason is logged here: a full
    // or read-only disk would otherwise leave the state unsaved without a word.
    Status err = Status::IoError("save err: " + s.ToString());
    ZLOG("{}", err.ToString());
    return err;
  }
  struct stat st {};
  if (::stat(StatePath().c_str(), &st) == 0) {
    lastWritten_ = {hash, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  return Status::Ok();
}

}  // namespace zorn
