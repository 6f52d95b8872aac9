#include "audio_cache.h"

#include <unistd.h>

#include <system_error>
#include <thread>

namespace emu {

AudioCache::AudioCache(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
}

AudioFile AudioCache::Get(const std::string& track_id, int seconds, AudioFormat format,
                          const AudioTags& tags) {
  // The length and the tags are part of the name, so a changed length or changed tags
  // (or a file from before the files were tagged) never serve an old file.
  const std::string name = track_id + "-" + std::to_string(seconds) + "s-" + TagsKey(tags) + "." +
                           AudioFormatName(format);
  const std::filesystem::path path = dir_ / name;
  std::shared_ptr<std::mutex> file_mu;
  {
    std::lock_guard lock(mu_);
    if (auto it = sizes_.find(name); it != sizes_.end()) return {path.string(), it->second, {}};
    auto& slot = in_progress_[name];
    if (!slot) slot = std::make_shared<std::mutex>();
    file_mu = slot;
  }
  std::lock_guard file_lock(*file_mu);
  {
    std::lock_guard lock(mu_);
    if (auto it = sizes_.find(name); it != sizes_.end()) return {path.string(), it->second, {}};
  }
  std::error_code ec;
  std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
  if (ec) {
    // Written beside its final name and moved over it, so a file under the
    // final name is always complete, even after a crash mid-encoding. Several
    // emulators may share the folder: the process and the thread name the
    // partial file, and whichever rename comes last leaves an equal file.
    std::filesystem::create_directories(dir_, ec);
    const auto partial =
        dir_ / (name + ".part" + std::to_string(getpid()) + "-" +
                std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    const ToneSynth synth(track_id);
    const std::int64_t frames = static_cast<std::int64_t>(seconds) * kSampleRate;
    if (auto error = EncodeAudioFile(synth, frames, format, partial.string(), tags);
        !error.empty()) {
      std::filesystem::remove(partial, ec);
      return {{}, 0, error};
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) return {{}, 0, "cannot store " + path.string() + ": " + ec.message()};
    size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    if (ec) return {{}, 0, "cannot read size of " + path.string()};
  }
  std::lock_guard lock(mu_);
  sizes_[name] = size;
  return {path.string(), size, {}};
}

}  // namespace emu
