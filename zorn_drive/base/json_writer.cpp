/*
 * Builds JSON text in one string. Every value passes through `BeforeValue`, which writes the comma
 * and, in indented style, a newline with one space per open container. `Key` sets `afterKey_`, so
 * the value that follows sits after the colon with no separator. `open_` is a stack of open
 * containers, each noting whether anything has been written into it yet. `Begin` and `End` calls
 * must therefore pair.
 */
#include "base/json_writer.h"

#include <fmt/format.h>

#include "base/json_fields.h"
#include "base/utf8.h"

namespace zorn::json {

void Writer::NewLine(size_t depth) {
  out_.push_back('\n');
  out_.append(depth, ' ');
}

void Writer::BeforeValue() {
  // The value belongs to the key just written, so no comma or newline goes before it.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty()) return;
  Open& parent = open_.back();
  if (!parent.empty) out_.push_back(',');
  parent.empty = false;
  if (indented_) NewLine(open_.size());
}

void Writer::Value(std::string_view text) {
  BeforeValue();
  out_.append(text);
}

void Writer::Begin(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  open_.push_back(Open{});
}

void Writer::End(char bracket) {
  const bool empty = open_.back().empty;
  open_.pop_back();
  // An empty container closes on the same line, giving "{}" or "[]" in both styles.
  if (indented_ && !empty) NewLine(open_.size());
  out_.push_back(bracket);
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  Escaped(key);
  out_.append(indented_ ? ": " : ":");
  afterKey_ = true;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  Escaped(text);
}

void Writer::Int(int64_t value) {
  BeforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Writer::Double(double value) {
  // Goes through the document layer, so doubles are spelled as its Dump spells them.
  Value(Dump(Json(value), Style::kCompact));
}

void Writer::Escaped(std::string_view text) {
  // Invalid UTF-8 is left to `Dump`, which writes replacement characters.
  if (!IsValidUtf8(text)) {
    out_.append(Dump(Json(std::string(text)), Style::kCompact));
    return;
  }
  out_.push_back('"');
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, other than the quote and backslash, are copied later as one run; UTF-8
    // passes through unescaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\b':
        out_.append("\\b");
        break;
      case '\f':
        out_.append("\\f");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      default:
        fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
        break;
    }
  }
  out_.append(text.substr(plain));
  out_.push_back('"');
}

}  // namespace zorn::json
