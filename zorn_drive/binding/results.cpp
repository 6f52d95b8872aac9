/*
 * Turns drive Status values into NTSTATUS answers and NTSTATUS into errno, and quotes paths for
 * error logs. End of file is an NTSTATUS error that ReadAnswer and ErrnoOf both treat as success.
 * CreateAnswer uses the CreateStatus bits to tell a new object from an existing one.
 */
#include "binding/results.h"

#include <fmt/format.h>

#include <cerrno>

namespace zorn::binding {

Status EndOfFile() {
  return Status::Nt(STATUS_END_OF_FILE, "EOF");
}

bool IsEndOfFile(const Status& status) {
  // Only an NTSTATUS-kind error carries a code to compare; errors of other kinds are never end of
  // file.
  return status.code() == Status::Code::kNtStatus && status.ntstatus() == STATUS_END_OF_FILE;
}

NtStatus ToNtStatus(const Status& status) {
  if (status.ok()) return STATUS_SUCCESS;
  if (status.code() == Status::Code::kNtStatus) return status.ntstatus();
  return STATUS_ACCESS_DENIED;
}

NtStatus ReadAnswer(const Status& status) {
  return IsEndOfFile(status) ? STATUS_SUCCESS : ToNtStatus(status);
}

NtStatus CreateAnswer(const CreateData& data, const CreateResult& result) {
  if (!result.error.ok()) return ToNtStatus(result.error);
  switch (data.CreateDisposition) {
    case FILE_SUPERSEDE:
    case FILE_OPEN_IF:
    case FILE_OVERWRITE_IF:
      // OPEN_IF on an existing file answered with status 0 gives the collision; OPEN, CREATE and
      // OVERWRITE fall through to success.
      if (!IsNewStatus(result.status)) return STATUS_OBJECT_NAME_COLLISION;
      break;
    default:
      break;
  }
  return STATUS_SUCCESS;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  // Bytes are unsigned, so those of 0x80 and above, such as UTF-8 sequences, are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes and DEL become two hex digits; byte 1 gives \x01.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Status InvalidFileError(std::string_view operation, std::string_view path) {
  return Status::InvalidArgument(fmt::format("INVALID FILE: {} {}", operation, Quote(path)));
}

int ErrnoOf(NtStatus status) {
  switch (status) {
    case STATUS_SUCCESS:
      return 0;
    case STATUS_ACCESS_DENIED:
      return EACCES;
    case STATUS_MEDIA_WRITE_PROTECTED:
      return EROFS;
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return ENOENT;
    case STATUS_OBJECT_NAME_COLLISION:
      return EEXIST;
    case STATUS_END_OF_FILE:
      // A read at end of file is not an error to a POSIX caller.
      return 0;
    case STATUS_NO_MEMORY:
      return ENOMEM;
    case STATUS_INVALID_PARAMETER:
      return EINVAL;
    case STATUS_NOT_IMPLEMENTED:
      return ENOSYS;
    case STATUS_NOT_SUPPORTED:
      return EOPNOTSUPP;
    case STATUS_DISK_FULL:
      return ENOSPC;
    case STATUS_FILE_IS_A_DIRECTORY:
      return EISDIR;
    case STATUS_NOT_A_DIRECTORY:
      return ENOTDIR;
    case STATUS_DIRECTORY_NOT_EMPTY:
      return ENOTEMPTY;
    case STATUS_CANCELLED:
      return EINTR;
    case STATUS_UNEXPECTED_IO_ERROR:
      return EIO;
    default:
      // Every code not listed becomes EIO.
      return EIO;
  }
}

}  // namespace zorn::binding
