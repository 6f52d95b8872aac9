// The emulator's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emu {

struct Options {
  std::string listen_host = "127.0.0.1";
  int port = 0;  // 0: a free port is picked
  std::string state_dir;
  std::string audio_cache_dir;  // empty: the audio folder in the state folder
  std::string data_file;        // empty: the built-in demo set
  std::optional<int> min_version;
  std::optional<int> audio_seconds;
  bool big_tracks = false;
};

struct OptionsResult {
  std::optional<Options> options;
  std::string error;  // set on a usage error
  bool help = false;
};

// `args` without the program name. Accepts "--name value" and "--name=value".
OptionsResult ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace emu
