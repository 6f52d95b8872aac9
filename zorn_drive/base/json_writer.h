// JSON text written straight into one buffer, byte for byte as the document layer's Dump
// writes the same values: the state file is encoded without building a document first.
// Keys and texts are escaped as Dump escapes them (the two-character escapes, \u00xx for the
// other control characters, UTF-8 kept as it is); a text that is not valid UTF-8 is handed
// to the document layer, which writes the replacement character where Dump would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorn::json {

enum class Style { kCompact, kIndented };

class Writer {
 public:
  // `depth`: how deep the text written goes into an enclosing document, so that an
  // indented part written on its own can be put in its place later (Raw).
  explicit Writer(Style style, int depth = 0)
      : indented_(style == Style::kIndented), afterKey_(depth > 0) {
    open_.assign(static_cast<size_t>(depth), Open{});
  }

  void BeginObject() { Begin('{'); }
  void EndObject() { End('}'); }
  void BeginArray() { Begin('['); }
  void EndArray() { End(']'); }
  // The key of the next member of the object being written.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Int(int64_t value);
  void Bool(bool value) { Value(value ? "true" : "false"); }
  // Numbers with a fraction are rare in the records: written by the document layer.
  void Double(double value);
  void Null() { Value("null"); }
  // A value written elsewhere, by a writer of the same style at this depth.
  void Raw(std::string_view text) { Value(text); }

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  struct Open {
    bool empty = true;
  };
  void Begin(char bracket);
  void End(char bracket);
  // Puts the separator and indentation a value needs (none after a key).
  void BeforeValue();
  void Value(std::string_view text);
  void NewLine(size_t depth);
  void Escaped(std::string_view text);

  std::string out_;
  std::vector<Open> open_;
  bool indented_;
  bool afterKey_;
};

}  // namespace zorn::json
