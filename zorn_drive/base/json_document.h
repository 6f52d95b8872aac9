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
//
// A large text need not have all its nodes at once (`ParseOptions::deferAbove`): a big
// container is then kept as its span of text once checked, and parsed again when its
// contents are read. The `Elements` or `Members` of such a container own that second
// document, so the values they yield are valid while they are (a range-for's body).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace zorn::json {

enum class Type : uint8_t { kNull, kBool, kString, kInt, kUint, kDouble, kArray, kObject };

class Document;

struct ParseOptions {
  // A container other than the text's own value with more than this many values inside it
  // (counting a container kept aside as one) is kept aside as its text: the whole text is
  // still checked, but its nodes live only while its contents are read. 0: never.
  uint32_t deferAbove = 0;
  // Called with parts of the text the parse has read past, and with a kept-aside
  // container's text once its contents were read: a text mapped from a file can give those
  // pages back (they come back from the file when read again).
  std::function<void(std::string_view part)> releasePages;
};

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
  // The nodes of a container's contents, parsed again first when it was kept aside.
  template <class Range>
  Range Contents() const;

  const Document* doc_;
  uint32_t at_;
};

class Document {
 public:
  Document() = default;

  // The text's single value; a null value until a parse succeeded.
  Value root() const { return Value(this, 0); }

  // False when a container kept aside no longer parsed as it did when the whole text was
  // checked (the file under a mapped text was changed meanwhile): its contents read as
  // empty, and a decode from this document is incomplete.
  bool intact() const { return !changed_ || !*changed_; }

 private:
  friend class Value;
  friend class Parser;

  enum Flag : uint8_t {
    kUnescaped = 1,  // a string or key whose text lives in `unescaped_`, not in the input
    kRepeated = 2,   // a key that an earlier member of its object already has
    kKey = 4,        // an object member's key; its value follows it
    kDeferred = 8,   // a container kept as its text: no nodes of its contents follow it
  };

  struct Node {
    Type type = Type::kNull;
    uint8_t flags = 0;
    // Strings and keys: the length. Arrays and objects: how many elements or members (an
    // object kept aside may count a repeated key more than once).
    uint32_t length = 0;
    // Strings and keys: where the text starts, and for a key, in the upper half, the node
    // of its value (a repeated key's later value). Arrays and objects: the node after the
    // last of theirs, or, kept aside, where their text starts and (upper half) its length.
    // Numbers and flags: the value itself.
    uint64_t bits = 0;
  };

  std::string_view Text(const Node& n) const;
  // The node after the value at `at`, all of its contents skipped.
  uint32_t Next(uint32_t at) const;
  static uint32_t ValueOfKey(const Node& key) { return static_cast<uint32_t>(key.bits >> 32); }
  // The container at `at` kept aside, parsed from its text; its own node is the new
  // document's root. An empty document (and `intact()` false) when the text no longer
  // parses into a container of that kind.
  std::shared_ptr<const Document> Expand(uint32_t at) const;

  std::string_view text_;
  ParseOptions options_;
  // Shared by a document and those expanded from it; set when an expansion failed.
  std::shared_ptr<bool> changed_;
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
  Elements(const Document* doc, uint32_t first, uint32_t end,
           std::shared_ptr<const Document> owned = nullptr)
      : owned_(std::move(owned)), doc_(doc), first_(first), end_(end) {}
  std::shared_ptr<const Document> owned_;  // an expanded container's document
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
  Members(const Document* doc, uint32_t first, uint32_t end,
          std::shared_ptr<const Document> owned = nullptr)
      : owned_(std::move(owned)), doc_(doc), first_(first), end_(end) {}
  std::shared_ptr<const Document> owned_;  // an expanded container's document
  const Document* doc_;
  uint32_t first_, end_;
};

// Parses `text` into `out`. Text that is not one well-formed JSON value is a Corruption
// error naming the byte where parsing stopped (never quoting the text, which may hold a
// request's address), and leaves `out` an empty document. The whole text is checked, also
// where `options` keeps containers aside.
Status Parse(std::string_view text, Document* out, const ParseOptions& options = {});

}  // namespace zorn::json
