// The drive service's line log.
//
// Every line reads "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message" in local time. Lines go to
// standard error until OpenFile() succeeds, then to the log file. Each line is written
// with one write() on a descriptor opened for appending, so lines of concurrent tasks never
// run into each other. A trailing line end in a message is not doubled.
//
// The log file does not grow for ever: a line that would take it past its size limit first
// moves it to "<name>.1" (replacing the older one) and starts a new file, so at most two
// files of about the limit each exist. The move is a rename under the log's lock: no line
// is lost or split, and a task that logs waits only for a rename and an open.
//
// ZLOG("loaded: {} tracks", n) logs a line; ZFATAL(...) logs it and ends the process with
// status 1 (through zorn::terminate, which flushes and removes the mount).
#pragma once

#include <spdlog/spdlog.h>

#include <string>

#include "base/process_exit.h"
#include "base/status.h"

namespace zorn::log {

// The logger behind the macros; valid for the whole life of the process.
spdlog::logger& Logger();

// The size at which the log file is rotated.
inline constexpr uint64_t kRotateAtBytes = 10 * 1024 * 1024;

// Opens `path` for writing at its end (create when absent, mode 0600, never through a
// symbolic link; an existing file is made private to the user) and sends every later line
// there, rotating the file at `rotateAt` bytes. A file that already holds `rotateAt`
// bytes or more (a log from before there was a limit) is rotated before the first line.
// On failure the log stays on standard error and the error is returned.
Status OpenFile(const std::string& path, uint64_t rotateAt = kRotateAtBytes);

// The rotated file of the log file `path`.
std::string RotatedPath(const std::string& path);

// Deletes the log file and its rotated file, and drops every later line: the end of a
// log-out, after the service's last line. Returns the first deletion error, if any (a file
// that is not there is no error).
Status RemoveFiles();

// Cuts `secret` out of every line logged from now on, wherever it appears in the line (an
// address whose path carries it, an answer that echoes it, an error text). One secret at a
// time: the session token. An empty text cuts nothing. Thread-safe.
void SetSecret(const std::string& secret);

// Sends the log to `fd` (not owned) — for tests that capture lines.
void RedirectForTest(int fd);

void Flush();

// `text` with every occurrence of `secret` replaced by "[redacted]": for texts that go to the
// log and may echo a request's address (a parse error quoting an answer, an error page).
std::string WithoutSecret(std::string text, const std::string& secret);

// `text` with its control characters escaped ("\n", "\r", "\t", else "\xHH"): a text from
// the service quoted in the log cannot start a line of its own and forge a log entry.
std::string Escaped(std::string_view text);

// `text` cut to its first `limit` bytes, followed by how long it was, when it is longer, and
// escaped as by Escaped: an answer quoted in the log says what came without copying
// megabytes of it into the log at every retry, and without forging lines.
std::string Excerpt(std::string text, size_t limit = 2048);

}  // namespace zorn::log

#define ZLOG(...) SPDLOG_LOGGER_CALL(&::zorn::log::Logger(), ::spdlog::level::info, __VA_ARGS__)

#define ZFATAL(...)                                                                     \
  do {                                                                                  \
    SPDLOG_LOGGER_CALL(&::zorn::log::Logger(), ::spdlog::level::critical, __VA_ARGS__); \
    ::zorn::terminate(1);                                                               \
  } while (0)
