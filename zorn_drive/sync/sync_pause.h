// Pausing the sync. While paused no track-list fetch and no transfer starts, the running
// transfers stop at once and keep the bytes they wrote (the next run continues them with
// ranged requests), reads of cached bytes are served as usual and a read of bytes not in the
// cache fails at once. Listening reports go on. Two reasons hold the pause, each on its own:
// the user's choice, which the state file keeps, and a metered connection, which the front
// end reports and which lasts only as long as this process. The sync resumes when neither
// holds any more, and then starts again what the pause stopped.
#pragma once

#include <atomic>
#include <mutex>

namespace zorn {

enum class PauseReason {
  kUser,     // the user paused the sync ({"pause":true})
  kMetered,  // the connection is metered and the user did not allow syncing on it
};

// The pause's own state inside the file-system object; the user's choice lives in the
// root record (`zornRootDir::Paused`), where the state file saves it.
struct SyncPause {
  std::atomic<bool> metered{false};
  // Serialises the changes of the pause: a stop and a resume never run at once.
  std::mutex changeMu;
};

}  // namespace zorn
