/*
 * Converts the drive's records to POSIX ones and back: times to and from timespec, Stat to struct
 * stat, free space to struct statvfs, open flags to CreateData, and a chmod mode to an attribute
 * word.
 */
#include "binding/fuse/posix_stat.h"

#include <fcntl.h>

#include <chrono>

namespace zorn::binding {

timespec ToTimespec(FileTime time) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Integer % keeps the sign of the dividend, so a time before 1970 gives a negative remainder and
  // a second is borrowed: -1.5 s gives -1 and -500000000, then -2 and 500000000.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  return ts;
}

FileTime FromTimespec(const timespec& ts) {
  using namespace std::chrono;
  return FileTime(duration_cast<FileTime::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

struct stat ToPosixStat(const Stat& s, uint64_t ino, uid_t uid, gid_t gid) {
  struct stat st {};
  st.st_ino = static_cast<ino_t>(ino);
  const bool folder = (s.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder) {
    st.st_mode = S_IFDIR | 0555;
  } else if (s.FileAttributes & FILE_ATTRIBUTE_READONLY) {
    st.st_mode = S_IFREG | 0444;
  } else {
    st.st_mode = S_IFREG | 0644;
  }
  st.st_nlink = s.NumberOfLinks == 0 ? 1 : s.NumberOfLinks;
  st.st_uid = uid;
  st.st_gid = gid;
  // A negative size shows as 0; st_blocks counts 512-byte units rounded up, so 1000 bytes give 2.
  st.st_size = s.FileSize < 0 ? 0 : s.FileSize;
  st.st_blksize = kPreferredIoSize;
  st.st_blocks = (st.st_size + 511) / 512;

  const std::optional<FileTime> write = s.LastWrite ? s.LastWrite : s.Creation;
  const std::optional<FileTime> access = s.LastAccess ? s.LastAccess : write;
  // With no time known at all, the three fields stay zero from the initialiser; ctime takes the
  // write time, as Stat has no change time.
  if (write) st.st_mtim = ToTimespec(*write);
  if (access) st.st_atim = ToTimespec(*access);
  if (write) st.st_ctim = ToTimespec(*write);
  return st;
}

struct statvfs ToStatvfs(const FreeSpace& space, const VolumeInformation& volume) {
  struct statvfs sv {};
  sv.f_bsize = kPreferredIoSize;
  // f_frsize 1 makes the block counts byte counts; a volume that reports no name limit shows 255.
  sv.f_frsize = 1;
  sv.f_blocks = space.TotalNumberOfBytes;
  sv.f_bfree = space.TotalNumberOfFreeBytes;
  sv.f_bavail = space.FreeBytesAvailable;
  sv.f_namemax = volume.MaximumComponentLength == 0 ? 255 : volume.MaximumComponentLength;
  return sv;
}

CreateData OpenFlagsToCreateData(int flags, uint32_t disposition, uint32_t options) {
  CreateData data;
  data.DesiredAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  const int mode = flags & O_ACCMODE;
  if (mode == O_RDONLY || mode == O_RDWR) data.DesiredAccess |= GENERIC_READ;
  if (mode == O_WRONLY || mode == O_RDWR) data.DesiredAccess |= GENERIC_WRITE;
  if (flags & O_APPEND) data.DesiredAccess |= FILE_APPEND_DATA;
  // POSIX programs never deny others access to a file they hold open.
  data.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A plain open carries no attributes; an open that may create asks for FILE_ATTRIBUTE_NORMAL.
  data.FileAttributes = disposition == FILE_OPEN ? 0 : FILE_ATTRIBUTE_NORMAL;
  data.CreateDisposition = disposition;
  data.CreateOptions = options;
  return data;
}

uint32_t AttributesForMode(uint32_t current, mode_t mode) {
  // Current 0x21 with mode 0644 gives 0x20; current 0x01 with 0644 is left empty and becomes
  // NORMAL (0x80); a mode with no write bit gives READONLY.
  uint32_t attributes = current & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if ((mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

}  // namespace zorn::binding
