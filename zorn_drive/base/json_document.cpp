#include "base/json_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <memory>
#include <unordered_map>

#include "base/utf8.h"

namespace zorn::json {

// ---- reading ----

std::string_view Document::Text(const Node& n) const {
  const size_t offset = static_cast<uint32_t>(n.bits);
  return (n.flags & kUnescaped) ? std::string_view(unescaped_).substr(offset, n.length)
                                : text_.substr(offset, n.length);
}

uint32_t Document::Next(uint32_t at) const {
  const Node& n = nodes_[at];
  if ((n.type == Type::kArray || n.type == Type::kObject) && !(n.flags & kDeferred))
    return static_cast<uint32_t>(n.bits);
  return at + 1;
}

Type Value::type() const {
  return doc_->nodes_[at_].type;
}

bool Value::is_number() const {
  const Type t = type();
  return t == Type::kInt || t == Type::kUint || t == Type::kDouble;
}

bool Value::boolean() const {
  return doc_->nodes_[at_].bits != 0;
}

std::string_view Value::string() const {
  return doc_->Text(doc_->nodes_[at_]);
}

int64_t Value::int_value() const {
  return static_cast<int64_t>(doc_->nodes_[at_].bits);
}

uint64_t Value::uint_value() const {
  return doc_->nodes_[at_].bits;
}

double Value::number() const {
  switch (type()) {
    case Type::kInt:
      return static_cast<double>(int_value());
    case Type::kUint:
      return static_cast<double>(uint_value());
    case Type::kDouble:
      return std::bit_cast<double>(doc_->nodes_[at_].bits);
    default:
      return 0;
  }
}

size_t Value::size() const {
  const Document::Node& n = doc_->nodes_[at_];
  if (n.type == Type::kObject && (n.flags & Document::kDeferred)) {
    // Which of its keys repeat was left to its second parse.
    size_t count = 0;
    for ([[maybe_unused]] const auto member : members()) ++count;
    return count;
  }
  return is_array() || is_object() ? n.length : 0;
}

template <class Range>
Range Value::Contents() const {
  if (doc_->nodes_[at_].flags & Document::kDeferred) {
    auto child = doc_->Expand(at_);
    const Document* doc = child.get();
    return Range(doc, 1, doc->Next(0), std::move(child));
  }
  return Range(doc_, at_ + 1, doc_->Next(at_));
}

Value::Elements Value::elements() const {
  return is_array() ? Contents<Elements>() : Elements(doc_, 0, 0);
}

Value::Members Value::members() const {
  return is_object() ? Contents<Members>() : Members(doc_, 0, 0);
}

Value::Elements::iterator& Value::Elements::iterator::operator++() {
  at_ = doc_->Next(at_);
  return *this;
}

Value::Members::iterator::iterator(const Document* doc, uint32_t at, uint32_t end)
    : doc_(doc), at_(at), end_(end) {
  SkipRepeated();
}

void Value::Members::iterator::SkipRepeated() {
  while (at_ != end_ && (doc_->nodes_[at_].flags & Document::kRepeated)) at_ = doc_->Next(at_ + 1);
}

std::pair<std::string_view, Value> Value::Members::iterator::operator*() const {
  const Document::Node& key = doc_->nodes_[at_];
  return {doc_->Text(key), Value(doc_, Document::ValueOfKey(key))};
}

Value::Members::iterator& Value::Members::iterator::operator++() {
  at_ = doc_->Next(at_ + 1);
  SkipRepeated();
  return *this;
}

// ---- parsing ----

namespace {

// Bytes a string holds as they are: anything but the quote, the backslash, control
// characters and the lead bytes of multi-byte UTF-8 sequences (checked on their own).
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The character a one-letter escape stands for, or 0 when the letter is none.
char ShortEscape(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

class Parser {
 public:
  // Parses `text` into `out` (left empty on an error). The parts of the text read past are
  // given back as `options` asks, all of it at the end if `releaseAtEnd`.
  static Status Into(std::string_view text, Document* out, const ParseOptions& options,
                     std::shared_ptr<bool> changed, bool releaseAtEnd);

 private:
  Parser(std::string_view text, Document* doc, bool releaseAtEnd)
      : doc_(*doc),
        begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        released_(text.data()),
        releaseAtEnd_(releaseAtEnd) {}

  // An empty status, or the error; the document is complete only on success.
  Status Run();

  using Node = Document::Node;

  // Up to this many members, an object finds a repeated key by looking through them; a
  // larger one keeps an index. Most objects (tracks, listening entries) are small.
  static constexpr size_t kMembersWithoutIndex = 16;

  // Pages of the text read past are given back in steps of this size.
  static constexpr size_t kReleaseStep = size_t{1} << 20;

  struct Open {
    uint32_t node;
    uint32_t start;          // where its opening bracket is in the text
    size_t unescapedFrom;    // the size of the decoded strings when it opened
    uint32_t count = 0;      // elements, or members without the repeated keys
    bool any = false;        // whether a value was read (the next needs a ',' before it)
    bool keptAside = false;  // known to be kept aside: its contents are only checked
    size_t keysFrom;         // where this object's keys start in `keys_`
    std::unique_ptr<std::unordered_map<std::string_view, uint32_t>> index;
  };

  Status Fail(std::string_view what) const {
    return Status::Corruption(fmt::format("json: parse error at byte {}: {}", p_ - begin_, what));
  }
  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }
  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  Status Value();
  Status String(Node* node);
  Status Escape(std::string& out);
  Status Number();
  Status Member(Open& object);
  void Close();
  void DropContentsOnceLarge(Open& at);
  uint32_t EarlierMember(Open& object, std::string_view key);
  void ReleaseReadPart(bool all);

  Document& doc_;
  const char* const begin_;
  const char* p_;
  const char* const end_;
  const char* released_;  // the text before this was given back
  const bool releaseAtEnd_;
  int keptAsideOpen_ = 0;  // open containers known to be kept aside
  std::vector<Open> open_;
  std::vector<uint32_t> keys_;  // key nodes of the open objects, innermost last
};

Status Parser::Run() {
  if (static_cast<size_t>(end_ - begin_) >= std::numeric_limits<uint32_t>::max())
    return Status::Corruption("json: text too large");
  doc_.nodes_.clear();
  // No document has more nodes than half its bytes plus one; the reservation is only
  // address space until the nodes are written. One that keeps its large containers aside
  // holds few of them and grows as it needs.
  if (doc_.options_.deferAbove == 0)
    doc_.nodes_.reserve(std::min<size_t>((end_ - begin_) / 2 + 1, size_t{1} << 22));
  if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
  SkipSpace();
  if (Status s = Value(); !s.ok()) return s;
  while (!open_.empty()) {
    ReleaseReadPart(false);
    Open& at = open_.back();
    DropContentsOnceLarge(at);
    const bool object = doc_.nodes_[at.node].type == Type::kObject;
    const char close = object ? '}' : ']';
    SkipSpace();
    if (p_ < end_ && *p_ == close) {
      ++p_;
      Close();
      continue;
    }
    if (at.any) {
      if (p_ == end_ || *p_ != ',')
        return Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      ++p_;
      SkipSpace();
    }
    at.any = true;
    if (object) {
      if (Status s = Member(at); !s.ok()) return s;
    } else {
      ++at.count;
    }
    // `at` may move when the value opens a container of its own.
    if (Status s = Value(); !s.ok()) return s;
  }
  SkipSpace();
  // A NUL byte ends the text, as it does for the document layer, which earlier versions of
  // the state file were read with.
  if (p_ != end_ && *p_ != '\0') return Fail("unexpected text after the value");
  if (releaseAtEnd_) ReleaseReadPart(true);
  return Status::Ok();
}

void Parser::ReleaseReadPart(bool all) {
  const auto& release = doc_.options_.releasePages;
  if (!release || (!all && static_cast<size_t>(p_ - released_) < kReleaseStep)) return;
  release(std::string_view(released_, static_cast<size_t>(p_ - released_)));
  released_ = p_;
}

// One value at the current place: a scalar is complete on return, an array or object is
// opened and its contents are read by Run's loop.
Status Parser::Value() {
  if (p_ == end_) return Fail("unexpected end of text");
  const uint32_t at = static_cast<uint32_t>(doc_.nodes_.size());
  switch (*p_) {
    case '{':
    case '[': {
      Node n;
      n.type = *p_ == '{' ? Type::kObject : Type::kArray;
      const auto start = static_cast<uint32_t>(p_ - begin_);
      ++p_;
      doc_.nodes_.push_back(n);
      open_.push_back({at, start, doc_.unescaped_.size(), 0, false, false, keys_.size(), nullptr});
      return Status::Ok();
    }
    case '"': {
      Node n;
      n.type = Type::kString;
      if (Status s = String(&n); !s.ok()) return s;
      doc_.nodes_.push_back(n);
      return Status::Ok();
    }
    case 't':
    case 'f':
    case 'n': {
      Node n;
      if (Literal("true")) {
        n.type = Type::kBool;
        n.bits = 1;
      } else if (Literal("false")) {
        n.type = Type::kBool;
      } else if (!Literal("null")) {
        return Fail("invalid literal");
      }
      doc_.nodes_.push_back(n);
      return Status::Ok();
    }
    default:
      if (*p_ == '-' || IsDigit(*p_)) return Number();
      return Fail("unexpected character");
  }
}

// The key of the next member, with its place among the members before it.
Status Parser::Member(Open& object) {
  if (p_ == end_ || *p_ != '"') return Fail("expected a key");
  Node key;
  key.flags = Document::kKey;
  if (Status s = String(&key); !s.ok()) return s;
  SkipSpace();
  if (p_ == end_ || *p_ != ':') return Fail("expected ':'");
  ++p_;
  SkipSpace();
  const uint32_t keyNode = static_cast<uint32_t>(doc_.nodes_.size());
  const uint32_t valueNode = keyNode + 1;
  key.bits |= uint64_t{valueNode} << 32;
  doc_.nodes_.push_back(key);
  if (keptAsideOpen_ > 0) {
    // Nothing of it is kept: which of its keys repeat is found when it is parsed again.
    ++object.count;
  } else if (const uint32_t earlier = EarlierMember(object, doc_.Text(key)); earlier != keyNode) {
    // The later value takes the earlier member's place, as the document layer does it.
    Node& first = doc_.nodes_[earlier];
    first.bits = (first.bits & 0xFFFFFFFFu) | (uint64_t{valueNode} << 32);
    doc_.nodes_[keyNode].flags |= Document::kRepeated;
  } else {
    ++object.count;
  }
  return Status::Ok();
}

// The key node of the member named `key` read before in `object`, or the new key's node
// (which is registered) when there is none.
uint32_t Parser::EarlierMember(Open& object, std::string_view key) {
  const uint32_t fresh = static_cast<uint32_t>(doc_.nodes_.size() - 1);
  if (!object.index) {
    for (size_t i = object.keysFrom; i < keys_.size(); ++i)
      if (doc_.Text(doc_.nodes_[keys_[i]]) == key) return keys_[i];
    if (keys_.size() - object.keysFrom < kMembersWithoutIndex) {
      keys_.push_back(fresh);
      return fresh;
    }
    object.index = std::make_unique<std::unordered_map<std::string_view, uint32_t>>();
    for (size_t i = object.keysFrom; i < keys_.size(); ++i)
      object.index->emplace(doc_.Text(doc_.nodes_[keys_[i]]), keys_[i]);
  }
  auto [it, added] = object.index->try_emplace(key, fresh);
  return it->second;
}

// A container past the size to be kept aside drops its finished contents as it goes, and
// no object in it looks for repeated keys: none of its nodes are kept.
void Parser::DropContentsOnceLarge(Open& at) {
  const uint32_t deferAbove = doc_.options_.deferAbove;
  if (deferAbove == 0 || at.node == 0) return;
  if (!at.keptAside) {
    if (doc_.nodes_.size() - at.node - 1 <= deferAbove) return;
    at.keptAside = true;
    ++keptAsideOpen_;
    keys_.resize(at.keysFrom);
    at.index.reset();
  }
  doc_.nodes_.resize(at.node + 1);
  doc_.unescaped_.resize(at.unescapedFrom);
}

void Parser::Close() {
  Open& at = open_.back();
  Node& n = doc_.nodes_[at.node];
  n.length = at.count;
  const size_t inside = doc_.nodes_.size() - at.node - 1;
  const uint32_t deferAbove = doc_.options_.deferAbove;
  if (at.keptAside) --keptAsideOpen_;
  if (at.keptAside || (deferAbove != 0 && at.node != 0 && inside > deferAbove)) {
    // Kept aside as its text, checked: its nodes and decoded strings are dropped (nothing
    // outside it points at them) and made again when its contents are read.
    const auto length = static_cast<uint32_t>(p_ - begin_) - at.start;
    n.flags |= Document::kDeferred;
    n.bits = (uint64_t{length} << 32) | at.start;
    doc_.nodes_.resize(at.node + 1);
    doc_.unescaped_.resize(at.unescapedFrom);
  } else {
    n.bits = doc_.nodes_.size();
  }
  keys_.resize(at.keysFrom);
  open_.pop_back();
}

// A string or key at the opening quote. Its text stays in the input unless it holds an
// escape; then the decoded text goes to the document's own buffer.
Status Parser::String(Node* node) {
  ++p_;
  const char* start = p_;
  std::string* out = nullptr;  // set once an escape was met
  size_t outStart = 0;
  for (;;) {
    while (p_ < end_ && kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return Fail("unterminated string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c < 0x20) return Fail("control character in a string");
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
      if (n == 0) return Fail("invalid UTF-8 in a string");
      p_ += n;
      continue;
    }
    // A backslash.
    if (!out) {
      out = &doc_.unescaped_;
      if (out->capacity() < static_cast<size_t>(end_ - begin_))
        out->reserve(static_cast<size_t>(end_ - begin_));
      outStart = out->size();
    }
    out->append(start, p_);
    if (Status s = Escape(*out); !s.ok()) return s;
    start = p_;
  }
  if (out) {
    out->append(start, p_);
    node->flags |= Document::kUnescaped;
    node->length = static_cast<uint32_t>(out->size() - outStart);
    node->bits = outStart;
  } else {
    node->length = static_cast<uint32_t>(p_ - start);
    node->bits = static_cast<uint64_t>(start - begin_);
  }
  ++p_;
  return Status::Ok();
}

// An escape at its backslash, decoded onto `out`.
Status Parser::Escape(std::string& out) {
  ++p_;
  if (p_ == end_) return Fail("unterminated string");
  const char c = *p_++;
  if (c != 'u') {
    const char decoded = ShortEscape(c);
    if (decoded == 0) return Fail("invalid escape");
    out += decoded;
    return Status::Ok();
  }
  const auto hex4 = [this](uint32_t* cp) {
    if (end_ - p_ < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = p_[i];
      v <<= 4;
      if (IsDigit(h))
        v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<uint32_t>(h - 'A' + 10);
      else
        return false;
    }
    p_ += 4;
    *cp = v;
    return true;
  };
  uint32_t cp = 0;
  if (!hex4(&cp)) return Fail("invalid \\u escape");
  if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("low surrogate without a high one");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t low = 0;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Fail("high surrogate alone");
    p_ += 2;
    if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return Fail("high surrogate alone");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(out, cp);
  return Status::Ok();
}

Status Parser::Number() {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || !IsDigit(*p_)) return Fail("invalid number");
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  const char* intEnd = p_;
  bool integer = true;
  if (p_ < end_ && *p_ == '.') {
    integer = false;
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return Fail("invalid number");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  int64_t exponent = 0;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integer = false;
    ++p_;
    bool minus = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) minus = *p_++ == '-';
    if (p_ == end_ || !IsDigit(*p_)) return Fail("invalid number");
    for (; p_ < end_ && IsDigit(*p_); ++p_)
      if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
    if (minus) exponent = -exponent;
  }
  Node n;
  if (integer) {
    if (negative) {
      int64_t v = 0;
      if (std::from_chars(start, p_, v).ec == std::errc()) {
        n.type = Type::kInt;
        n.bits = static_cast<uint64_t>(v);
      }
    } else {
      uint64_t v = 0;
      if (std::from_chars(start, p_, v).ec == std::errc()) {
        n.type = Type::kUint;
        n.bits = v;
      }
    }
  }
  if (n.type == Type::kNull) {  // a fraction, an exponent or an integer beyond 64 bits
    double v = 0;
    const auto [end, ec] = std::from_chars(start, p_, v);
    if (ec == std::errc::result_out_of_range) {
      // Out of range either way: too large (an error, as the document layer has it) or
      // too small to tell from zero (zero). The decimal exponent tells which.
      const char* digits = start + (negative ? 1 : 0);
      while (digits < intEnd && *digits == '0') ++digits;
      const int64_t magnitude = (intEnd - digits) + exponent;
      if (magnitude > 0) return Fail("number out of range");
      v = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_) {
      return Fail("invalid number");
    }
    n.type = Type::kDouble;
    n.bits = std::bit_cast<uint64_t>(v);
  }
  doc_.nodes_.push_back(n);
  return Status::Ok();
}

Status Parser::Into(std::string_view text, Document* out, const ParseOptions& options,
                    std::shared_ptr<bool> changed, bool releaseAtEnd) {
  Document doc;
  doc.text_ = text;
  doc.options_ = options;
  doc.changed_ = std::move(changed);
  Parser parser(text, &doc, releaseAtEnd);
  if (Status s = parser.Run(); !s.ok()) {
    *out = Document();
    out->changed_ = std::move(doc.changed_);
    return s;
  }
  *out = std::move(doc);
  return Status::Ok();
}

Status Parse(std::string_view text, Document* out, const ParseOptions& options) {
  auto changed = options.deferAbove != 0 ? std::make_shared<bool>(false) : nullptr;
  return Parser::Into(text, out, options, std::move(changed), /*releaseAtEnd=*/true);
}

std::shared_ptr<const Document> Document::Expand(uint32_t at) const {
  const Node& n = nodes_[at];
  const std::string_view span = text_.substr(static_cast<uint32_t>(n.bits), n.bits >> 32);
  // Its pages are given back once its contents have been read, not as its parse ends.
  std::shared_ptr<Document> child(new Document,
                                  [release = options_.releasePages, span](const Document* doc) {
                                    delete doc;
                                    if (release) release(span);
                                  });
  if (!Parser::Into(span, child.get(), options_, changed_, /*releaseAtEnd=*/false).ok() ||
      child->nodes_[0].type != n.type) {
    *child = Document();
    child->changed_ = changed_;
    *changed_ = true;
  }
  return child;
}

}  // namespace zorn::json
