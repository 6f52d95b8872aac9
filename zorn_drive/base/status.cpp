/*
 * Builds Status values from NTSTATUS and errno codes, and turns a Status into the text used in
 * logs and error messages.
 */
#include "base/status.h"

#include <fmt/format.h>

#include <cstring>

namespace zorn {

Status Status::Nt(uint32_t ntstatus, std::string msg) {
  Status s(Code::kNtStatus, std::move(msg));
  s.ntstatus_ = ntstatus;
  return s;
}

Status Status::FromErrno(int err, const std::string& context) {
  std::string text = std::strerror(err);
  // An empty context gives only the system's description; otherwise the context comes first,
  // separated by ": ".
  return IoError(context.empty() ? text : context + ": " + text);
}

std::string Status::ToString() const {
  // A message always wins, so a kNtStatus error that has a message never shows its code.
  if (!message_.empty()) return message_;
  switch (code_) {
    case Code::kOk:
      return "<nil>";
    case Code::kNtStatus:
      // The code is zero-padded to eight uppercase hex digits: 0x22 becomes "NTSTATUS 0x00000022".
      return fmt::format("NTSTATUS 0x{:08X}", ntstatus_);
    case Code::kNotFound:
      return "not found";
    case Code::kCorruption:
      return "corruption";
    case Code::kIoError:
      return "I/O error";
    case Code::kInvalidArgument:
      return "invalid argument";
    case Code::kCancelled:
      return "context canceled";
    case Code::kNetwork:
      return "network error";
  }
  // Reached only for a code value that is not one of the enumerators.
  return "error";
}

}  // namespace zorn
