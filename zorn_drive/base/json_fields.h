// One field table per record, serving both directions of JSON.
//
// A record type R declares its fields once (key, member, kind) by specialising
// `FieldsOf<R>::Table()`. Decoding lays a parsed document (json_document.h) over an
// existing record:
//   - a key present in the input replaces the field's value, an absent key keeps it;
//   - keys match exactly, else without regard to ASCII letter case; unknown keys are ignored;
//   - a list is laid over the existing list position by position: records are reused in
//     place, surplus records are dropped, new positions get fresh records;
//   - null empties a list or a map and clears a reference, but leaves text, number, flag
//     and time fields unchanged;
//   - input that is not well-formed JSON changes nothing;
//   - a value of the wrong JSON type leaves that one field unchanged while the rest is
//     applied, and the decode reports failure at the end.
// Encoding writes keys in field order and map keys ascending; absent lists, maps and
// references are written as null. Times are RFC 3339 in UTC, with a fraction only when it
// is not zero.
//
// Records that other threads share take their own lock while they are decoded or encoded
// through the `LockForJson(R&)` hook (found by argument-dependent lookup); the default
// takes none.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_shared.h"
#include "base/compact_text.h"
#include "base/json_document.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/text.h"

namespace zorn::json {

using Json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// Where a document comes from. The state file and the front end's commands may set every
// field; an answer of the service sets only the fields the service's answers carry, never
// the user's choices or the service's own bookkeeping (fields marked Local below).
enum class Source { kLocal, kService };

// One decode: where its input comes from, and the wrong-typed values met on the way (the
// first one becomes the error).
class DecodeErrors {
 public:
  explicit DecodeErrors(Source source = Source::kLocal) : source_(source) {}
  Source source() const { return source_; }

  void WrongType(std::string_view field, Value value, std::string_view want);
  bool empty() const { return first_.empty(); }
  Status ToStatus() const;

 private:
  Source source_;
  std::string first_;
};

template <class R>
struct Field {
  std::string_view key;
  // Applies `value` to the record's member; wrong types are recorded in `errors` and leave
  // the member unchanged.
  std::function<void(Value value, R& rec, DecodeErrors& errors)> decode;
  // Writes the record's member as a JSON value.
  std::function<void(const R& rec, Writer& out)> write;
  // Set only from the state file (and by the service's own logic), never by an answer.
  bool local = false;
};

// `field`, marked as one that no answer of the service may set.
template <class R>
Field<R> Local(Field<R> field) {
  field.local = true;
  return field;
}

// Specialised per record type: `static const std::vector<Field<R>>& Table();`
template <class R>
struct FieldsOf;

// The default decode/encode lock: none.
struct NoLock {};
inline NoLock LockForJson(const void*) {
  return {};
}

// ---- time text ----
std::string FormatTime(TimePoint t);
bool ParseTime(std::string_view text, TimePoint* out);

// The document layer's text of `doc` (the front end's notices and progress lines).
std::string Dump(const Json& doc, Style style);

// ---- records ----
template <class R>
void DecodeObject(Value value, R& rec, DecodeErrors& errors, std::string_view name);

// The record as text into `out`, without a document.
template <class R>
void WriteRecord(const R& rec, Writer& out);

// The members [first, last) of the record's table (in table order) into the object `out` has
// open, under the record's lock: a caller that must take other locks between two groups of
// members writes them in parts into one text.
template <class R>
void WriteMembers(const R& rec, Writer& out, size_t first, size_t last = SIZE_MAX);

// Lays a whole document over `rec`; a document from `source` kService sets no Local field.
// `options` may keep the large containers of a big text aside until they are decoded.
template <class R>
Status DecodeInto(std::string_view text, R& rec, Source source = Source::kLocal,
                  const ParseOptions& options = {}) {
  Document doc;
  if (Status s = Parse(text, &doc, options); !s.ok()) return s;
  DecodeErrors errors(source);
  DecodeObject(doc.root(), rec, errors, "");
  if (!doc.intact()) return Status::Corruption("json: the text changed while it was read");
  return errors.ToStatus();
}

// The record as JSON text, written straight into one buffer (no document is built): the
// bytes the document layer's Dump would write for the same values.
template <class R>
std::string Encode(const R& rec, Style style) {
  Writer out(style);
  WriteRecord(rec, out);
  return out.Take();
}

// ---- field kinds ----
namespace detail {
void DecodeText(Value v, std::string& m, DecodeErrors& e, std::string_view key);
void DecodeText(Value v, CompactText& m, DecodeErrors& e, std::string_view key);
void DecodeInt(Value v, int64_t& m, DecodeErrors& e, std::string_view key);
void DecodeBool(Value v, bool& m, DecodeErrors& e, std::string_view key);
void DecodeDouble(Value v, double& m, DecodeErrors& e, std::string_view key);
void DecodeTime(Value v, TimePoint& m, DecodeErrors& e, std::string_view key);

inline void WriteValue(Writer& out, int64_t value) {
  out.Int(value);
}
inline void WriteValue(Writer& out, bool value) {
  out.Bool(value);
}

// The entry of `map` named `key`, added (value-initialised) when there is none. Maps are
// written in key order, so a state file's entries each go at the end without a search.
// Keys are std::string or CompactText.
template <class K, class V, class C>
V& MapSlot(std::map<K, V, C>& map, std::string_view key) {
  if (map.empty() || std::string_view(map.rbegin()->first) < key)
    return map.emplace_hint(map.end(), K(key), V{})->second;
  auto it = map.lower_bound(K(key));
  if (it == map.end() || it->first != key) it = map.emplace_hint(it, K(key), V{});
  return it->second;
}

template <class T>
void WriteRecordOrNull(const T* rec, Writer& out) {
  if (rec)
    WriteRecord(*rec, out);
  else
    out.Null();
}
}  // namespace detail

// A text member: std::string, or CompactText in records held by the thousand.
template <class R, class T>
requires std::same_as<T, std::string> || std::same_as<T, CompactText> Field<R> Text(
    std::string_view key, T R::*m) {
  return {key, [key, m](Value v, R& r, DecodeErrors& e) { detail::DecodeText(v, r.*m, e, key); },
          [m](const R& r, Writer& out) { out.String(std::string_view(r.*m)); }};
}

template <class R>
Field<R> Int(std::string_view key, int64_t R::*m) {
  return {key, [key, m](Value v, R& r, DecodeErrors& e) { detail::DecodeInt(v, r.*m, e, key); },
          [m](const R& r, Writer& out) { out.Int(r.*m); }};
}

// A value that threads read without the record's lock: decoded into a copy, stored whole.
template <class R, class T, void (*Decode)(Value, T&, DecodeErrors&, std::string_view)>
Field<R> AtomicValue(std::string_view key, std::atomic<T> R::*m) {
  return {key,
          [key, m](Value v, R& r, DecodeErrors& e) {
            T x = (r.*m).load();
            Decode(v, x, e, key);
            (r.*m).store(x);
          },
          [m](const R& r, Writer& out) { detail::WriteValue(out, (r.*m).load()); }};
}

template <class R>
Field<R> AtomicInt(std::string_view key, std::atomic<int64_t> R::*m) {
  return AtomicValue<R, int64_t, detail::DecodeInt>(key, m);
}

template <class R>
Field<R> AtomicBool(std::string_view key, std::atomic<bool> R::*m) {
  return AtomicValue<R, bool, detail::DecodeBool>(key, m);
}

template <class R>
Field<R> Double(std::string_view key, double R::*m) {
  return {key, [key, m](Value v, R& r, DecodeErrors& e) { detail::DecodeDouble(v, r.*m, e, key); },
          [m](const R& r, Writer& out) { out.Double(r.*m); }};
}

template <class R>
Field<R> Time(std::string_view key, TimePoint R::*m) {
  return {key, [key, m](Value v, R& r, DecodeErrors& e) { detail::DecodeTime(v, r.*m, e, key); },
          [m](const R& r, Writer& out) { out.String(FormatTime(r.*m)); }};
}

// A map from text (std::string or CompactText) to integer.
template <class R, class K, class C>
Field<R> IntMap(std::string_view key, std::map<K, int64_t, C> R::*m) {
  return {key,
          [key, m](Value v, R& r, DecodeErrors& e) {
            auto& map = r.*m;
            if (v.is_null()) {
              map.clear();
              return;
            }
            if (!v.is_object()) return e.WrongType(key, v, "object");
            for (const auto [k, item] : v.members()) {
              if (item.is_null()) {  // null keeps an integer's value: the entry stays, or is 0
                detail::MapSlot(map, k);
                continue;
              }
              int64_t x = 0;
              DecodeErrors local;
              detail::DecodeInt(item, x, local, key);
              if (local.empty())
                detail::MapSlot(map, k) = x;
              else
                e.WrongType(key, item, "integer");
            }
          },
          [m](const R& r, Writer& out) {
            out.BeginObject();
            for (const auto& [k, x] : r.*m) {
              out.Key(k);
              out.Int(x);
            }
            out.EndObject();
          }};
}

// A map from text to shared records; existing records are decoded in place.
template <class R, class T>
Field<R> RecordMap(std::string_view key, std::map<std::string, std::shared_ptr<T>> R::*m) {
  return {key,
          [key, m](Value v, R& r, DecodeErrors& e) {
            auto& map = r.*m;
            if (v.is_null()) {
              map.clear();
              return;
            }
            if (!v.is_object()) return e.WrongType(key, v, "object");
            for (const auto [k, item] : v.members()) {
              if (item.is_null()) {
                if (auto it = map.find(std::string(k)); it != map.end()) map.erase(it);
                continue;
              }
              auto& slot = detail::MapSlot(map, k);
              if (!slot) slot = std::make_shared<T>();
              DecodeObject(item, *slot, e, key);
            }
          },
          [m](const R& r, Writer& out) {
            out.BeginObject();
            for (const auto& [k, rec] : r.*m) {
              out.Key(k);
              detail::WriteRecordOrNull(rec.get(), out);
            }
            out.EndObject();
          }};
}

// A reference to a record that may be absent; null clears it. The reference is replaced
// whole (a fresh copy is decoded), so readers holding the old record never see it change.
template <class R, class T>
Field<R> AtomicRecordRef(std::string_view key, AtomicShared<const T> R::*m) {
  return {key,
          [key, m](Value v, R& r, DecodeErrors& e) {
            if (v.is_null()) {
              (r.*m).store(nullptr);
              return;
            }
            auto old = (r.*m).load();
            auto fresh = old ? std::make_shared<T>(*old) : std::make_shared<T>();
            DecodeObject(v, *fresh, e, key);
            (r.*m).store(std::move(fresh));
          },
          [m](const R& r, Writer& out) { detail::WriteRecordOrNull((r.*m).load().get(), out); }};
}

// Lays a JSON array over a list of shared records, position by position. Returns the new
// list; elements are the old records (decoded in place) where positions overlap. At most
// `limit` elements are taken.
template <class T>
std::vector<std::shared_ptr<T>> OverlayList(Value v, const std::vector<std::shared_ptr<T>>& old,
                                            DecodeErrors& e, std::string_view key,
                                            size_t limit = SIZE_MAX) {
  std::vector<std::shared_ptr<T>> out;
  out.reserve(std::min(v.size(), limit));
  for (const Value item : v.elements()) {
    if (out.size() == limit) break;
    const size_t i = out.size();
    auto rec = i < old.size() && old[i] ? old[i] : std::make_shared<T>();
    // A null element would leave a hole in the list that every reader would have to
    // guard against; it becomes an empty record instead.
    if (!item.is_null()) DecodeObject(item, *rec, e, key);
    out.push_back(std::move(rec));
  }
  return out;
}

// An immutable list of shared records published atomically: writers build a new list and
// swap it in, readers take a snapshot without a lock. Null (absent) is allowed.
template <class T>
using SharedList = AtomicShared<const std::vector<std::shared_ptr<T>>>;

template <class T>
void WriteList(const std::vector<std::shared_ptr<T>>& list, Writer& out) {
  out.BeginArray();
  for (const auto& rec : list) detail::WriteRecordOrNull(rec.get(), out);
  out.EndArray();
}

// A list of records as JSON text.
template <class T>
std::string EncodeList(const std::vector<std::shared_ptr<T>>& list, Style style) {
  Writer out(style);
  WriteList(list, out);
  return out.Take();
}

template <class T>
void DecodeSharedList(Value v, SharedList<T>& list, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) {
    list.store(std::make_shared<const std::vector<std::shared_ptr<T>>>());
    return;
  }
  if (!v.is_array()) return e.WrongType(key, v, "array");
  auto old = list.load();
  static const std::vector<std::shared_ptr<T>> kEmpty;
  auto fresh = OverlayList(v, old ? *old : kEmpty, e, key);
  list.store(std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(fresh)));
}

template <class R, class T>
Field<R> RecordList(std::string_view key, SharedList<T> R::*m) {
  return {key, [key, m](Value v, R& r, DecodeErrors& e) { DecodeSharedList(v, r.*m, e, key); },
          [m](const R& r, Writer& out) {
            auto list = (r.*m).load();
            if (list)
              WriteList(*list, out);
            else
              out.Null();
          }};
}

// A record held by value.
template <class R, class T>
Field<R> Embedded(std::string_view key, T R::*m) {
  return {key,
          [key, m](Value v, R& r, DecodeErrors& e) {
            if (v.is_null()) return;
            DecodeObject(v, r.*m, e, key);
          },
          [m](const R& r, Writer& out) { WriteRecord(r.*m, out); }};
}

// ---- record walk ----
template <class R>
const Field<R>* FindField(std::string_view key) {
  const auto& table = FieldsOf<R>::Table();
  for (const auto& f : table)
    if (f.key == key) return &f;
  for (const auto& f : table)
    if (EqualsIgnoreCase(f.key, key)) return &f;
  return nullptr;
}

template <class R>
void DecodeObject(Value value, R& rec, DecodeErrors& errors, std::string_view name) {
  if (!value.is_object()) return errors.WrongType(name, value, "object");
  [[maybe_unused]] auto lock = LockForJson(&rec);
  for (const auto [key, item] : value.members()) {
    const Field<R>* f = FindField<R>(key);
    if (f && !(f->local && errors.source() == Source::kService)) f->decode(item, rec, errors);
  }
}

template <class R>
void WriteMembers(const R& rec, Writer& out, size_t first, size_t last) {
  [[maybe_unused]] auto lock = LockForJson(&rec);
  const auto& table = FieldsOf<R>::Table();
  for (size_t i = first; i < std::min(last, table.size()); ++i) {
    out.Key(table[i].key);
    table[i].write(rec, out);
  }
}

template <class R>
void WriteRecord(const R& rec, Writer& out) {
  out.BeginObject();
  WriteMembers(rec, out, 0);
  out.EndObject();
}

}  // namespace zorn::json
