/*
 * Implements the header lookups of a response head and the mapping of transport errors onto
 * drive-wide statuses.
 */
#include "http/http.h"

#include <charconv>

#include "base/text.h"

namespace zorn::http {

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
    // Every other kind, including kTls and kTooLarge, becomes a network status.
    default:
      return Status::Network(message);
  }
}

}  // namespace zorn::http
