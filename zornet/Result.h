#pragma once

#include <QString>
#include <utility>
#include <variant>

// Errors travel as values through the front end's asynchronous operations: every
// callback receives either its value or an Error with a text for the debug output.
struct Error {
  QString message;
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that gives no value, only success or an error.
struct Done {};
using Status = Result<Done>;

inline Status success() {
  return Status(Done{});
}
inline Error failure(QString message) {
  return Error{std::move(message)};
}
