// A parsed JSON text as one flat array of nodes, read through `Value` handles.
//
// The records are decoded from it (json_fields.h). It is built for that one job: it is
// read-only, strings point into the text wherever they hold no escape, and skipping a value
// of any size is one step. That keeps a load of a large state file to one allocation for
// the nodes instead of one per value, as a tree of values would take.
//
// What it accepts is RFC 8259 JSON, as the document layer (nlohmann) accepts it: a UTF-8
// byte order mark may lead, strings must be valid UTF-8, integers beyond 64 bits become
// floating point, a float beyond the double range is an error, a NUL byte after the value
// ends the text. An object that repeats a key
// keeps one member: the later value, in the earlier member's place.
//
// A document views the text it was parsed from: the text must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace zorn::json {

enum class Type : uint8_t { kNull, kBool, kString, kInt, kUint, kDouble, kArray, kObject };

class Document;

// One value of a document; valid while the document is.
class Value {
 public:
  Type type() const;
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_string() const { return type() == Type::kString; }
  bool is_number() const;
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Each of these reads its own type only.
  bool boolean() const;
  std::string_view string() const;
  int64_t int_value() const;    // Type::kInt: a negative integer
  uint64_t uint_value() const;  // Type::kUint: an integer of zero or more
  double number() const;        // any number, as a double

  // The elements of an array or the members of an object (a repeated key counted once).
  size_t size() const;

  class Elements;
  class Members;
  Elements elements() const;  // an array's values in order
  Members members() const;    // an object's (key, value) pairs in order

 private:
  friend class Document;
  Value(const Document* doc, uint32_t at) : doc_(doc), at_(at) {}

  const Document* doc_;
  uint32_t at_;
};

class Document {
 public:
  Document() = default;

  // The text's single value; a null value until a parse succeeded.
  Value root() const { return Value(this, 0); }

 private:
  friend class Value;
  friend class Parser;
  friend Status Parse(std::string_view text, Document* out);

  enum Flag : uint8_t {
    kUnescaped = 1,  // a string or key whose text lives in `unescaped_`, not in the input
    kRepeated = 2,   // a key that an earlier member of its object already has
    kKey = 4,        // an object member's key; its value follows it
  };

  struct Node {
    Type type = Type::kNull;
    uint8_t flags = 0;
    // Strings and keys: the length. Arrays and objects: how many elements or members.
    uint32_t length = 0;
    // Strings and keys: where the text starts, and for a key, in the upper half, the node
    // of its value (a repeated key's later value). Arrays and objects: the node after the
    // last of theirs. Numbers and flags: the value itself.
    uint64_t bits = 0;
  };

  std::string_view Text(const Node& n) const;
  // The node after the value at `at`, all of its contents skipped.
  uint32_t Next(uint32_t at) const;
  static uint32_t ValueOfKey(const Node& key) { return static_cast<uint32_t>(key.bits >> 32); }

  std::string_view text_;
  // Strings with escapes, decoded. Reserved once to the text's size (a decoded string is
  // never longer than its escaped form), so views into it stay valid while it fills.
  std::string unescaped_;
  std::vector<Node> nodes_ = {Node{}};
};

class Value::Elements {
 public:
  class iterator {
   public:
    Value operator*() const { return Value(doc_, at_); }
    iterator& operator++();
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    friend class Elements;
    iterator(const Document* doc, uint32_t at) : doc_(doc), at_(at) {}
    const Document* doc_;
    uint32_t at_;
  };
  iterator begin() const { return {doc_, first_}; }
  iterator end() const { return {doc_, end_}; }

 private:
  friend class Value;
  Elements(const Document* doc, uint32_t first, uint32_t end)
      : doc_(doc), first_(first), end_(end) {}
  const Document* doc_;
  uint32_t first_, end_;
};

class Value::Members {
 public:
  class iterator {
   public:
    std::pair<std::string_view, Value> operator*() const;
    iterator& operator++();
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    friend class Members;
    iterator(const Document* doc, uint32_t at, uint32_t end);
    void SkipRepeated();
    const Document* doc_;
    uint32_t at_, end_;
  };
  iterator begin() const { return {doc_, first_, end_}; }
  iterator end() const { return {doc_, end_, end_}; }

 private:
  friend class Value;
  Members(const Document* doc, uint32_t first, uint32_t end)
      : doc_(doc), first_(first), end_(end) {}
  const Document* doc_;
  uint32_t first_, end_;
};

// Parses `text` into `out`. Text that is not one well-formed JSON value is a Corruption
// error naming the byte where parsing stopped (never quoting the text, which may hold a
// request's address), and leaves `out` an empty document.
Status Parse(std::string_view text, Document* out);

}  // namespace zorn::json
