// The audio files of the tracks, generated on first request and kept in the
// state folder, so a track is encoded once per format and length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio_encoders.h"

namespace emu {

struct AudioFile {
  std::string path;       // complete file; never changes once made
  std::int64_t size = 0;  // its size in bytes
  std::string error;      // set when the file could not be made
};

// Thread-safe: requests for the same file wait for one generation; different
// files are generated in parallel.
class AudioCache {
 public:
  explicit AudioCache(std::filesystem::path dir);

  // `track_id` must be a checked data-set id ([A-Za-z0-9_-]+): it names the file,
  // together with the length and a key of the tags the file carries.
  AudioFile Get(const std::string& track_id, int seconds, AudioFormat format,
                const AudioTags& tags = {});

 private:
  std::filesystem::path dir_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> in_progress_;  // guarded by mu_
  std::map<std::string, std::int64_t> sizes_;                       // guarded by mu_
};

}  // namespace emu
