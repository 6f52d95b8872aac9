/*
 * Turns the argument list into an Options value, a usage error or a help request. ParseOptions
 * walks the arguments once, splitting "--name=value" or taking the next argument as the value. It
 * hands --listen to ApplyListen and the two numeric options to ParseBounded. A later repeat of an
 * option overrides the earlier one, and --state-dir is checked only after the whole list has been
 * read.
 */
#include "options.h"

#include "forms.h"

namespace emu {

namespace {

// The range is checked on the long long before narrowing, so a value such as 99999999999 is
// refused rather than wrapped into an int.
std::optional<int> ParseBounded(const std::string& text, int low, int high) {
  const auto value = ParseInteger(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<int>(*value);
}

std::string ApplyListen(const std::string& value, Options& options) {
  // The last colon splits host from port, so "[::1]:8080" splits into "[::1]" and 8080; a colon at
  // position 0 means an empty host and is refused.
  const auto colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) return "--listen needs HOST:PORT";
  const auto port = ParseBounded(value.substr(colon + 1), 0, 65535);
  if (!port) return "--listen: bad port in " + value;
  // The host is stored only once the port has parsed, so a bad value leaves the options as they
  // were.
  options.listen_host = value.substr(0, colon);
  // Brackets around an IPv6 host are dropped ("[::1]" becomes "::1"); the size test leaves a bare
  // "[]" as it is.
  if (options.listen_host.size() > 2 && options.listen_host.front() == '[' &&
      options.listen_host.back() == ']')
    options.listen_host = options.listen_host.substr(1, options.listen_host.size() - 2);
  options.port = *port;
  return {};
}

}  // namespace

std::string Usage() {
  return "usage: zornet-emulator --state-dir DIR [--listen HOST:PORT] [--data FILE]\n"
         "                       [--min-version N] [--audio-seconds N] [--big-tracks]\n"
         "                       [--audio-cache DIR]\n"
         "  --listen HOST:PORT   where to listen (default 127.0.0.1:0, 0 picks a free port)\n"
         "  --state-dir DIR      CA and server certificate, audio cache\n"
         "  --data FILE          data set in JSON instead of the built-in demo set\n"
         "  --min-version N      oldest drive version accepted (default 3)\n"
         "  --audio-seconds N    default length of a track's audio (default 10)\n"
         "  --audio-cache DIR    where encoded audio is kept (default STATE-DIR/audio); several\n"
         "                       emulators may share one\n"
         "  --big-tracks         add the benchmark playlist with 20 MiB and 256 MiB tracks\n";
}

OptionsResult ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_value = false;
    // Only arguments starting with "--" are split, at the first "=", so "--data=a=b" names the
    // file "a=b" and "-h" is never split.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Help returns at once and ignores the arguments after it, but an error in an earlier argument
    // has already been returned.
    if (name == "--help" || name == "-h") return {std::nullopt, {}, true};
    if (name == "--big-tracks") {
      options.big_tracks = true;
      continue;
    }
    const bool takes_value = name == "--listen" || name == "--state-dir" || name == "--data" ||
                             name == "--min-version" || name == "--audio-seconds" ||
                             name == "--audio-cache";
    if (!takes_value) return {std::nullopt, "unknown option " + name};
    // Without "=", the next argument is taken as the value whatever it looks like; at the end of
    // the list that is an error.
    if (!has_value) {
      if (i + 1 >= args.size()) return {std::nullopt, name + " needs a value"};
      value = args[++i];
    }
    if (name == "--listen") {
      if (auto error = ApplyListen(value, options); !error.empty()) return {std::nullopt, error};
    } else if (name == "--state-dir") {
      options.state_dir = value;
    } else if (name == "--data") {
      options.data_file = value;
    } else if (name == "--audio-cache") {
      options.audio_cache_dir = value;
    } else if (name == "--min-version") {
      options.min_version = ParseBounded(value, 0, 1000000);
      if (!options.min_version) return {std::nullopt, "--min-version needs a whole number"};
    } else {
      options.audio_seconds = ParseBounded(value, 1, 4 * 3600);
      if (!options.audio_seconds) return {std::nullopt, "--audio-seconds needs 1 to 14400"};
    }
  }
  // Checked after the loop so --state-dir may come anywhere; help stays false in every error
  // result.
  if (options.state_dir.empty()) return {std::nullopt, "--state-dir is required"};
  return {options, {}};
}

}  // namespace emu
