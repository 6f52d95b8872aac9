// zornet-emulator: starts the service stand-in, prints one JSON line with its
// addresses when it is ready, and serves until SIGINT or SIGTERM (exit 0).
// Exit status 1: it could not start or serve; 2: a usage error.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "demo_data.h"
#include "emulator_server.h"
#include "options.h"

namespace {

std::optional<emu::DataSet> LoadData(const emu::Options& options,
                                     std::vector<std::string>& big_tracks) {
  emu::DataSet data;
  if (options.data_file.empty()) {
    data = emu::DemoDataSet();
  } else {
    auto loaded = emu::LoadDataSetFile(options.data_file);
    if (!loaded.data) {
      std::cerr << "zornet-emulator: " << loaded.error << "\n";
      return std::nullopt;
    }
    data = std::move(*loaded.data);
  }
  if (options.min_version) data.min_version = *options.min_version;
  if (options.audio_seconds) data.audio_seconds = *options.audio_seconds;
  if (options.big_tracks) big_tracks = emu::AddBigTracks(data);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = emu::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << emu::Usage();
    return 0;
  }
  if (!parsed.options) {
    std::cerr << "zornet-emulator: " << parsed.error << "\n" << emu::Usage();
    return 2;
  }
  std::vector<std::string> big_tracks;
  auto data = LoadData(*parsed.options, big_tracks);
  if (!data) return 2;

  // Blocked before any thread starts, so only the waiter below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that went away is not our death

  std::string error;
  auto server = emu::EmulatorServer::Create(
      {parsed.options->listen_host, parsed.options->port, parsed.options->state_dir,
       std::move(*data), parsed.options->audio_cache_dir},
      error);
  if (!server) {
    std::cerr << "zornet-emulator: " << error << "\n";
    return 1;
  }

  // Encoded before the ready line, so a benchmark never times the encoding.
  server->PrepareAudio(big_tracks);
  if (!server->Start()) {
    std::cerr << "zornet-emulator: cannot serve\n";
    return 1;
  }
  std::cout << server->ReadyInfo().dump() << std::endl;  // endl: the reader waits for it
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // Ends at once. A graceful stop would wait for every kept-alive connection to reach its
  // idle limit (a second, for each test that starts an emulator), and there is nothing to
  // keep: the data lives in memory, and every file in the state and audio folders is
  // complete from the moment it appears (written aside, then renamed).
  std::cout.flush();
  std::_Exit(0);
}
