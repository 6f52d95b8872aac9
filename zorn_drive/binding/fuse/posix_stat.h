// The drive's records in POSIX terms: Stat as struct stat, the volume as struct statvfs,
// and the open flags of a POSIX call as the CreateData a Windows open would carry.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "binding/types.h"

namespace zorn::binding {

// The file block size shown to programs; they size their reads by it, and larger reads
// cost the drive fewer requests.
inline constexpr blksize_t kPreferredIoSize = 128 * 1024;

// Folders are shown 0555, read-only files 0444, other files 0644, all owned by `uid`/`gid`
// (the drive's own user). A missing time falls back to the next one that is known
// (last write, then creation), so folders show the time of the look rather than 1970.
struct stat ToPosixStat(const Stat& stat, uint64_t ino, uid_t uid, gid_t gid);

// Byte counts in units of one byte (f_frsize 1), so the figures are exact.
struct statvfs ToStatvfs(const FreeSpace& space, const VolumeInformation& volume);

timespec ToTimespec(FileTime time);
FileTime FromTimespec(const timespec& ts);

// The CreateData of an open(2) with `flags` (O_ACCMODE, O_APPEND) and the given
// disposition and options.
CreateData OpenFlagsToCreateData(int flags, uint32_t disposition, uint32_t options);

// The attribute word that chmod to `mode` asks for, keeping the other bits of `current`.
uint32_t AttributesForMode(uint32_t current, mode_t mode);

}  // namespace zorn::binding
