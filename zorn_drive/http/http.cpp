#include "http/http.h"

#include <charconv>

namespace zorn::http {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ResponseHead::HeaderValue(std::string_view name) const {
  for (const Header& h : headers)
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<int64_t> ResponseHead::ContentLength() const {
  std::optional<std::string> text = HeaderValue("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // from_chars accepts a leading minus; a length is a plain run of digits.
  if (ec != std::errc() || ptr != end || value < 0 || (*text)[0] == '-') return std::nullopt;
  return value;
}

Status Error::ToStatus() const {
  switch (kind) {
    case ErrorKind::kCancelled:
    case ErrorKind::kDeadlineExceeded:
      return Status::Cancelled(message);
    case ErrorKind::kInvalidRequest:
      return Status::InvalidArgument(message);
    default:
      return Status::Network(message);
  }
}

}  // namespace zorn::http
