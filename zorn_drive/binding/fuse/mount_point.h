// The folder a drive is mounted on: making it ready, telling whether something is mounted
// there, and removing a mount from it. Linux only; no FUSE library calls.
#pragma once

#include <string>

#include "base/status.h"

namespace zorn::binding {

// Makes `path` usable as a mount point and returns its absolute form: creates the folder
// (and missing parents) when absent and clears a stale mount left by a crashed run (a
// mount whose file system no longer answers, "Transport endpoint is not connected").
// Fails when something live is mounted there ("busy"), when the path is not a folder, or
// when it cannot be made.
Result<std::string> PrepareMountPoint(const std::string& path);

// True when `absolute_path` is the mount point of some mount of this process's namespace.
bool IsMountPoint(const std::string& absolute_path);

// Detaches the mount at `absolute_path` (lazily: programs still inside keep it until they
// leave). As root through umount2, otherwise through "fusermount3 -u -z". Ok when nothing
// is mounted there.
Status DetachMount(const std::string& absolute_path);

// The kernel's number of the FUSE connection mounted at `absolute_path` (the minor device
// number of the mount), empty when nothing is mounted there.
std::string FuseConnectionOf(const std::string& absolute_path);

// Ends a FUSE connection even while programs still hold its (detached) mount: every
// request waiting on it fails. Needs the fusectl file system at /sys/fs/fuse/connections;
// does nothing without it.
void AbortFuseConnection(const std::string& connection);

// Ok when the FUSE device exists; else an error naming it.
Status CheckFuseDevice();

}  // namespace zorn::binding
