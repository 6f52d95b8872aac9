#include "channel/output_lines.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/json_fields.h"

namespace zorn {

void OutputLines::Write(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::lock_guard lock(mu_);
  const char* p = buf.data();
  size_t n = buf.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the reader has gone: the line is lost
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void WriteNotice(OutputLines& out, std::string_view action, std::string_view message) {
  json::Json notice = json::Json::object();
  notice["message"] = message;
  notice["action"] = action;
  out.Write(json::Dump(notice, json::Style::kCompact));
}

}  // namespace zorn
