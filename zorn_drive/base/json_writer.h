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
  explicit Writer(Style style) : indented_(style == Style::kIndented) {}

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
  bool afterKey_ = false;
};

}  // namespace zorn::json
