// The file-system object: owner of the record tree and the state lock, and the answerer
// of the drive's volume-level requests. Exactly one lives in the service (`myFileSystem`).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/status.h"
#include "base/tasks.h"
#include "binding/file_system.h"
#include "sync/cache_owners.h"
#include "sync/cache_pieces.h"
#include "sync/read_fetches.h"
#include "sync/sync_pause.h"
#include "tree/drive_env.h"
#include "tree/zorn_root.h"

namespace zorn {

class zornFs : public binding::FileSystem {
 public:
  zornFs(DriveEnv env, std::string token);
  // Stops the service's tasks first: none of them outlives the records it works on.
  ~zornFs() override;
  zornFs(const zornFs&) = delete;
  zornFs& operator=(const zornFs&) = delete;

  const DriveEnv& env() const { return env_; }
  zornRootDir& root() const { return *ZornRoot; }

  const std::shared_ptr<zornRootDir> ZornRoot;
  // The state lock (reader/writer): see zorn_playlist.h for the lock order.
  mutable SharedMutex saveMu;
  // The root's tables that the state lock guards. The root record holds them but not the
  // lock, so the compiler checks the rule where they are reached through these.
  SizeTable& SizesCache() ZORN_REQUIRES(saveMu) { return ZornRoot->SizesCache; }
  const SizeTable& SizesCacheShared() const ZORN_REQUIRES_SHARED(saveMu) {
    return ZornRoot->SizesCache;
  }
  std::map<std::string, std::shared_ptr<playTime>>& Played() ZORN_REQUIRES(saveMu) {
    return ZornRoot->Played;
  }
  // Which transfer writes which cache file; taken before any lock above and held by no
  // one who waits for one of them.
  CacheOwners cacheOwners;
  // Which pieces of the files that reads fetched ahead are there (sync/cache_pieces.cpp).
  CachePieces cachePieces;
  // The transfers reads asked for (sync/read_fetches.cpp).
  ReadFetches readFetches;
  // Set when a write to the cache met a full disk: no transfer of a run starts until a
  // run finds room again (sync/disk_room.cpp).
  std::atomic<bool> diskFull{false};
  // The metered hold of the pause (sync/sync_pause.h).
  SyncPause syncPause;

  // ---- tasks (tree/zorn_fs.cpp) ----
  // Starts a background task of the service; see TaskGroup::Spawn.
  [[nodiscard]] Status Spawn(std::function<void()> task) { return tasks_.Spawn(std::move(task)); }
  // Ends when the service's tasks stop: every task derives the contexts of its waits and
  // requests from it.
  const Context& TaskContext() const { return tasks_.context(); }
  // Cancels every task and waits until all have ended. The product ends through its exit
  // paths instead; tests stop their service before the next one starts.
  void StopTasks() { tasks_.Stop(); }

  // ---- the volume, for the drive binding (drive/volume.cpp) ----
  // Resolves a path to its object by the position numbers in its names.
  binding::CreateResult CreateFile(const Context& ctx, const binding::FileInfo& fi,
                                   const binding::CreateData& data) override;
  // Total: the cached bytes of every kept track; free: a tenth of that.
  Result<binding::FreeSpace> GetDiskFreeSpace(const Context& ctx) override;
  Result<binding::VolumeInformation> GetVolumeInformation(const Context& ctx) override;
  // Always refused: the drive is read-only.
  Status MoveFile(const Context& ctx, const std::shared_ptr<binding::File>& source,
                  const binding::FileInfo& source_info, const std::string& new_path,
                  bool replace_existing) override;
  void ErrorPrint(const Status& error) override;
  void Printf(fmt::string_view format, fmt::format_args args) override;
  std::pair<Context, CancelFunc> WithContext(const Context& parent) override;

  // ---- state file (tree/state_file.cpp) ----
  std::string StatePath() const;
  // Restores the state file onto the tree; a damaged file restores what it could.
  Status LoadFromDisk();
  // Writes the state file; saves are serialised and the file is replaced atomically.
  // kWhenChanged skips the write (and its "saving" line) when the bytes equal those of the
  // last save and that file is still in place: an idle service does not rewrite an
  // unchanged file every few seconds. Once StopSaving returned, it writes nothing.
  enum class SaveMode { kAlways, kWhenChanged };
  Status SaveToDisk(SaveMode mode = SaveMode::kAlways);
  // Waits for a save in progress, then keeps every later save from writing: remove-all
  // deletes the state file for good, and no save may bring it back.
  void StopSaving();
  // Tests only: runs inside a save after its bytes are written and before they replace
  // the state file.
  void SetSaveHookForTest(std::function<void()> hook);

  // ---- settings (sync/settings.cpp) ----
  // Asks the service for the user's settings (FetchSettings under the task context). True
  // when new settings were stored. Ends the process (after a notice) when the service says
  // the version is outdated or the token is no longer valid.
  bool LoadSettings();

  // ---- front-end channel (channel/channel.cpp) ----
  // Writes one notice line {"message":...,"action":...}.
  void SendMessage(std::string_view action, std::string_view message);
  // Reads commands from `fd` (ReadCommands under the task context) until the input ends or
  // the front end logs out; then ends the process. Returns only when the tasks stop.
  void MessagesReader(int fd);
  // Applies one command line. Returns false for the remove-all command, after which the
  // caller ends the process.
  bool ApplyCommandLine(std::string_view line);

  // ---- pause (sync/sync_pause.cpp) ----
  // True while the sync is paused, for the user's choice or a metered connection.
  bool SyncPaused() const;
  // Sets or clears one reason of the pause. The first reason stops every run, pending
  // come-back and transfer a read asked for, and fails the reads waiting for bytes; the
  // last one to go fetches again the lists of the playlists whose runs did not finish.
  void SetSyncPause(PauseReason reason, bool on);

  // ---- listening (sync/listening_reports.cpp) ----
  // The listening-report task (RunReports under the task context): takes in play events,
  // reports every listen each cycle and saves the state file after each cycle. Returns
  // when the tasks stop.
  void SendChunks();
  // Reports one listening entry; true when the service accepted it.
  bool sendChunk(const Context& ctx, const playTime& entry);
  // Merges one play event into the listening table (the caller is the report task).
  void TakePlayEvent(const playTime& event);
  // The same for several events, in order, under one hold of the state lock.
  void TakePlayEvents(std::span<const playTime> events);

  // ---- storage (sync/cleanup.cpp) ----
  // Deletes every cache file no kept playlist lists.
  void CleanupStorage();
  // The cache file of a track id, or nothing when the id is not a safe file name.
  std::optional<std::string> CachePath(std::string_view trackId) const;
  // True when a kept playlist lists the track id.
  bool ListedByKeptPlaylist(const std::string& trackId) const;

 private:
  const DriveEnv env_;
  std::mutex saveFileMu_;           // one save writes the file at a time
  bool closing_ = false;            // guarded by saveFileMu_: remove-all has begun
  std::function<void()> saveHook_;  // guarded by saveFileMu_
  // What the last save wrote (its length and a hash of its bytes: a copy of a state file
  // of megabytes would be held for as long as the service runs) and which file it became;
  // guarded by saveFileMu_.
  struct WrittenState {
    size_t hash = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
  };
  WrittenState lastWritten_;
  // Last, so it stops first when the service is destroyed.
  TaskGroup tasks_;
};

// The one file-system object of the process (set at start-up; tests set their own, after
// the previous test's service stopped its tasks). Atomic: a test's own threads read it
// while its fixture sets it.
extern std::atomic<zornFs*> myFileSystem;

}  // namespace zorn
