// The emulator as one object: HTTPS on one port for the API host, the web host
// and every media host, with the service state and the test control behind it.
// Used by main and, in process, by tests.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "data_set.h"

namespace emu {

class EmulatorServer {
 public:
  struct Config {
    std::string listen_host = "127.0.0.1";
    int port = 0;
    std::string state_dir;
    DataSet data;
    std::string audio_cache_dir;  // empty: STATE-DIR/audio
  };

  // Makes the certificates, writes them to the state folder and binds the
  // port; nullptr and `error` on failure.
  static std::unique_ptr<EmulatorServer> Create(Config config, std::string& error);
  ~EmulatorServer();

  int port() const;
  // What the ready line prints: addresses, CA file and the demo credentials.
  nlohmann::json ReadyInfo() const;

  // Encodes the tracks' audio in their own format now, so their first download
  // is not held up by encoding (used for the big benchmark tracks).
  void PrepareAudio(const std::vector<std::string>& track_ids);

  // Starts serving on a thread of its own and returns once connections are
  // accepted; false when serving could not start.
  bool Start();
  // Stops serving and waits for the serving thread; also wakes requests that
  // wait on a control delay. Called once, after Start().
  void Stop();

 private:
  struct Impl;
  explicit EmulatorServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
