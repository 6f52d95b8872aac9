// The real zorn_drive program as a child process with its three streams piped, in a home
// of its own (temporary HOME, cache folder and mount point).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "drive_fixture.h"

namespace zorn::testing {

class DriveProcess {
 public:
  // A home with HOME and XDG_CACHE_HOME set, a mount point under it and the API host set
  // to an address where nothing listens. Adjust `env` before Start().
  DriveProcess();
  ~DriveProcess();
  DriveProcess(const DriveProcess&) = delete;
  DriveProcess& operator=(const DriveProcess&) = delete;

  std::map<std::string, std::string> env;  // the whole environment of the program
  std::string storageDir() const { return home_.path() + "/.cache/ZornDrive"; }
  std::string mountPoint() const { return home_.path() + "/drive"; }
  std::string home() const { return home_.path(); }

  void Start(const std::vector<std::string>& args);
  pid_t pid() const { return pid_; }

  void Write(const std::string& data);
  void CloseStdin();
  // Closes the reading end of the program's standard output: its next line finds no reader.
  void CloseStdout();
  // The next line of standard output, or nothing after `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits for the exit status; nothing after `timeout` (the program is then killed).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  std::string Stderr();
  std::string Log() const { return ReadFile(storageDir() + "/drive.log"); }
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const;
  // True once something is mounted at the mount point.
  bool WaitForMount(std::chrono::milliseconds timeout) const;
  bool IsMounted() const;

 private:
  TempDir home_;
  pid_t pid_ = -1;
  UniqueFd in_, out_, err_;
  std::string outBuf_, errBuf_;
  bool exited_ = false;
};

}  // namespace zorn::testing
