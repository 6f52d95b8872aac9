// The one way the drive service ends its process.
//
// Background tasks never return from main; they end the process through terminate(),
// which flushes the log and removes the mount first. The process ends with _exit so no
// static destructor runs while other tasks still use the objects it would destroy.
#pragma once

#include <functional>

namespace zorn {

// Registers an action that terminate() runs before the process ends (for example removing
// the mount). Actions run once, in reverse order of registration. Thread-safe.
void AtTerminate(std::function<void()> action);

// Flushes the log, runs the registered actions and ends the process with `status`.
// Safe to call from any thread; a second caller waits while the first one ends the process.
[[noreturn]] void terminate(int status);

}  // namespace zorn
