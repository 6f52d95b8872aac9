// Errors as values for the whole drive service.
//
// A Status is either ok or carries a kind and a message. Errors that must reach the
// drive binding unchanged carry an NTSTATUS code (kind kNtStatus); every other kind is
// answered there as access denied.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorn {

class Status {
 public:
  enum class Code {
    kOk,
    kNotFound,
    kCorruption,
    kIoError,
    kInvalidArgument,
    kCancelled,
    kNetwork,
    kNtStatus,
  };

  Status() = default;

  static Status Ok() { return Status(); }
  static Status NotFound(std::string msg) { return {Code::kNotFound, std::move(msg)}; }
  static Status Corruption(std::string msg) { return {Code::kCorruption, std::move(msg)}; }
  static Status IoError(std::string msg) { return {Code::kIoError, std::move(msg)}; }
  static Status InvalidArgument(std::string msg) {
    return {Code::kInvalidArgument, std::move(msg)};
  }
  static Status Cancelled(std::string msg) { return {Code::kCancelled, std::move(msg)}; }
  static Status Network(std::string msg) { return {Code::kNetwork, std::move(msg)}; }
  // An error the drive binding passes to the file-system library unchanged.
  static Status Nt(uint32_t ntstatus, std::string msg = {});
  // An errno value turned into an I/O error whose text is the system's description.
  static Status FromErrno(int err, const std::string& context = {});

  bool ok() const { return code_ == Code::kOk; }
  explicit operator bool() const { return ok(); }
  Code code() const { return code_; }
  // The NTSTATUS code of a kNtStatus error, else 0.
  uint32_t ntstatus() const { return ntstatus_; }
  const std::string& message() const { return message_; }
  // The text used in log lines and error texts: the message, or a name for the code.
  std::string ToString() const;

 private:
  Status(Code code, std::string msg) : code_(code), message_(std::move(msg)) {}

  Code code_ = Code::kOk;
  uint32_t ntstatus_ = 0;
  std::string message_;
};

// A value or the error that prevented it. The error is a Status, or where a layer's callers
// need more than a Status tells (the HTTP layer: where a transfer failed) that layer's own
// error type, which turns into a Status through its ToStatus().
template <class T, class E = Status>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<E>(v_); }
  // Ok when a value is held.
  Status status() const {
    if (ok()) return Status();
    if constexpr (std::is_same_v<E, Status>)
      return error();
    else
      return error().ToStatus();
  }

 private:
  std::variant<T, E> v_;
};

}  // namespace zorn
