// The records that cross the drive boundary: what a request names (FileInfo), how an open
// is asked for (CreateData) and answered (CreateStatus), and what the objects describe
// (Stat, NamedStat, FreeSpace, VolumeInformation, SecurityDescriptor). Plain values, free
// of any file-system library; the field names are those of the Windows library's records.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorn::binding {

// File times. No value means "no time" (a zero time in the library's records).
using FileTime = std::chrono::system_clock::time_point;

// The request's view of one open: its "\"-separated path ("\" for the root) and what the
// open was asked for. One FileInfo lives as long as the open; every request of that open
// sees the same path.
class FileInfo {
 public:
  explicit FileInfo(std::string path, bool is_directory = false, uint32_t process_id = 0)
      : path_(std::move(path)), is_directory_(is_directory), process_id_(process_id) {}

  // Starts with "\"; parts are separated by "\"; exactly "\" for the root folder.
  const std::string& Path() const { return path_; }
  // The open asked for a folder (FILE_DIRECTORY_FILE).
  bool IsDirectory() const { return is_directory_; }
  // Set once a delete request was granted (CanDeleteFile/CanDeleteDirectory answered
  // success); Cleanup then removes the object.
  bool IsDeleteOnClose() const { return delete_on_close_; }
  void SetDeleteOnClose(bool on) { delete_on_close_ = on; }
  // The process that made the request, 0 when unknown.
  uint32_t ProcessId() const { return process_id_; }

 private:
  std::string path_;
  bool is_directory_;
  bool delete_on_close_ = false;
  uint32_t process_id_;
};

// Access rights (DesiredAccess).
inline constexpr uint32_t FILE_READ_DATA = 0x0001;
inline constexpr uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr uint32_t FILE_APPEND_DATA = 0x0004;
inline constexpr uint32_t FILE_READ_EA = 0x0008;
inline constexpr uint32_t FILE_WRITE_EA = 0x0010;
inline constexpr uint32_t FILE_EXECUTE = 0x0020;
inline constexpr uint32_t FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr uint32_t DELETE = 0x00010000;
inline constexpr uint32_t READ_CONTROL = 0x00020000;
inline constexpr uint32_t WRITE_DAC = 0x00040000;
inline constexpr uint32_t WRITE_OWNER = 0x00080000;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr uint32_t FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_READ = 0x80000000;

// Share access (ShareAccess).
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;

// Create dispositions (CreateDisposition).
inline constexpr uint32_t FILE_SUPERSEDE = 0;
inline constexpr uint32_t FILE_OPEN = 1;
inline constexpr uint32_t FILE_CREATE = 2;
inline constexpr uint32_t FILE_OPEN_IF = 3;
inline constexpr uint32_t FILE_OVERWRITE = 4;
inline constexpr uint32_t FILE_OVERWRITE_IF = 5;

// Create options (CreateOptions).
inline constexpr uint32_t FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr uint32_t FILE_DELETE_ON_CLOSE = 0x00001000;

// File attributes (FileAttributes of CreateData and Stat).
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// What an open asks for; 32 bits each, as the library passes them.
struct CreateData {
  uint32_t DesiredAccess = 0;
  uint32_t FileAttributes = 0;
  uint32_t ShareAccess = 0;
  uint32_t CreateDisposition = FILE_OPEN;
  uint32_t CreateOptions = 0;
};

// How an open was answered: bit 2 marks a folder, bit 4 an object the open created.
// The drive answers kCreateExistingDir (3) for its root folder and 0 for everything else.
using CreateStatus = uint32_t;
inline constexpr CreateStatus kCreateIsDir = 2;
inline constexpr CreateStatus kCreateIsNew = 4;
inline constexpr CreateStatus kCreateExistingDir = 3;

inline bool IsDirStatus(CreateStatus s) {
  return (s & kCreateIsDir) != 0;
}
inline bool IsNewStatus(CreateStatus s) {
  return (s & kCreateIsNew) != 0;
}

// What an object tells about itself. A time without value is no time; 0 links count as 1.
struct Stat {
  std::optional<FileTime> Creation;
  std::optional<FileTime> LastAccess;
  std::optional<FileTime> LastWrite;
  int64_t FileSize = 0;
  uint64_t FileIndex = 0;
  uint32_t FileAttributes = 0;
  uint32_t VolumeSerialNumber = 0;
  uint32_t NumberOfLinks = 0;
  uint32_t ReparsePointTag = 0;
  // The size may still change (a track whose transfer has not announced its length yet):
  // the answer must not be kept, so that the next look sees the change at once.
  bool SizeMayChange = false;
};

// One entry of a folder listing, handed to the fill action of File::FindFiles.
struct NamedStat {
  std::string Name;
  std::string ShortName;
  ::zorn::binding::Stat Stat;
};

// Volume sizes in bytes.
struct FreeSpace {
  uint64_t FreeBytesAvailable = 0;
  uint64_t TotalNumberOfBytes = 0;
  uint64_t TotalNumberOfFreeBytes = 0;
};

struct VolumeInformation {
  std::string VolumeName;
  uint32_t VolumeSerialNumber = 0;
  uint32_t MaximumComponentLength = 0;
  uint32_t FileSystemFlags = 0;
  std::string FileSystemName;
};

// Which parts of a security descriptor a request asks for or sets.
inline constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
inline constexpr uint32_t SACL_SECURITY_INFORMATION = 0x8;

// One access-allowed entry: the identity (a SID in its text form) and the rights granted.
struct AllowEntry {
  std::string Sid;
  uint32_t Mask = 0;
};

// A security descriptor in plain terms. A part without value is absent from the
// descriptor; an access list that is present but empty grants nothing. A default-made
// descriptor is the empty one.
struct SecurityDescriptor {
  std::optional<std::string> Owner;
  std::optional<std::string> Group;
  std::optional<std::vector<AllowEntry>> Dacl;
};

// The SIDs by which Unix users and groups are written: S-1-22-1-uid and S-1-22-2-gid.
// The longest name a program can open on the drive, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// `name` cut to kMaxNameBytes before a short extension, without splitting a UTF-8
// sequence; unchanged when it fits.
std::string ShortenedName(std::string name);

std::string UnixUserSid(uint32_t uid);
std::string UnixGroupSid(uint32_t gid);

}  // namespace zorn::binding
