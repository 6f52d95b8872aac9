#include "channel/output_lines.h"

#include <string>

#include "base/json_fields.h"
#include "base/posix_io.h"

namespace zorn {

void OutputLines::Write(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::lock_guard lock(mu_);
  // A failed write means the reader has gone: the line is lost.
  (void)WriteAll(fd_, buf);
}

void WriteNotice(OutputLines& out, std::string_view action, std::string_view message) {
  json::Json notice = json::Json::object();
  notice["message"] = message;
  notice["action"] = action;
  out.Write(json::Dump(notice, json::Style::kCompact));
}

}  // namespace zorn
