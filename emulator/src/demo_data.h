// The built-in demo data set: a demo user with a handful of playlists of 10 to
// 100 tracks, and a second user. Everything is generated deterministically, so
// every run serves the same catalogue, track lists and audio.
#pragma once

#include "data_set.h"

namespace emu {

struct DemoCredentials {
  static constexpr const char* kLogin = "demo";
  static constexpr const char* kEmail = "demo@zornet.localhost";
  static constexpr const char* kPassword = "demo-password";
  static constexpr const char* kToken = "d3m0t0k3n5a1f2e8c4b7a9d6e1f0c3b2";
  static constexpr std::int64_t kUid = 1015;
};

DataSet DemoDataSet();

// Adds the benchmark playlist "9001" to the demo user's catalogue: two WAV
// tracks of about 20 MiB and 256 MiB.
// Returns their ids.
std::vector<std::string> AddBigTracks(DataSet& data);

}  // namespace emu
