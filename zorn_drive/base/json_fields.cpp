#include "base/json_fields.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <unordered_map>

namespace zorn::json {
namespace {

std::string_view TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Builds a document as Json::parse does, but appends each object member instead of letting
// the ordered object search the members before it: that search made a state file with tens of
// thousands of cache sizes take seconds to load. A repeated key still replaces the earlier
// value in the earlier place, as the library's own parser does.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Json* root) : root_(root) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(Json::number_integer_t v) { return Put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return Put(v); }
  bool string(std::string& v) { return Put(std::move(v)); }
  bool binary(Json::binary_t& v) { return Put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool key(std::string& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Up to this many members, an object finds a repeated key by looking through them; a
  // larger one keeps an index. Most objects (tracks, listening entries) are small, and an
  // index for each was most of the time spent parsing a state file.
  static constexpr size_t kMembersWithoutIndex = 16;

  struct Frame {
    Json* value;
    std::string key;  // the member whose value comes next
    // Member positions by key, objects only; built once the object outgrows the scan.
    std::unordered_map<std::string, size_t> where;
  };

  // The position of the member named `key` in `at`'s object, or its size when there is none.
  static size_t FindMember(Frame& at, const Json::object_t& members) {
    if (members.size() <= kMembersWithoutIndex) {
      for (size_t i = 0; i < members.size(); ++i)
        if ((members.begin() + static_cast<std::ptrdiff_t>(i))->first == at.key) return i;
      return members.size();
    }
    if (at.where.empty())
      for (size_t i = 0; i < members.size(); ++i)
        at.where.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
    auto [it, fresh] = at.where.try_emplace(at.key, members.size());
    return it->second;
  }

  // Places a value where the document stands and returns it. A value placed inside an
  // array or object stays put while it is open: its parent grows only after it closes.
  Json* Place(Json&& v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Frame& at = open_.back();
    if (at.value->is_array()) {
      auto& items = at.value->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    auto& members = at.value->get_ref<Json::object_t&>();
    if (const size_t i = FindMember(at, members); i < members.size()) {
      Json& earlier = (members.begin() + static_cast<std::ptrdiff_t>(i))->second;
      earlier = std::move(v);
      return &earlier;
    }
    members.Json::object_t::Container::emplace_back(std::move(at.key), std::move(v));
    return &members.back().second;
  }
  bool Put(Json&& v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Json&& container) {
    open_.push_back({Place(std::move(container)), {}, {}});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json* root_;
  std::vector<Frame> open_;
  std::string error_;
};

}  // namespace

void DecodeErrors::WrongType(std::string_view field, const Json& value, std::string_view want) {
  if (!first_.empty()) return;
  first_ = fmt::format("json: cannot decode {} into field \"{}\" of type {}", TypeName(value),
                       field, want);
}

Status DecodeErrors::ToStatus() const {
  return first_.empty() ? Status::Ok() : Status::Corruption(first_);
}

std::string FormatTime(TimePoint t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  int64_t frac = ns - secs * 1000000000;
  const sys_days day = floor<std::chrono::days>(sys_seconds(seconds(secs)));
  year_month_day ymd(day);
  int64_t sod = secs - duration_cast<seconds>(day.time_since_epoch()).count();
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                  sod / 60 % 60, sod % 60);
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

namespace {

// February 30 is not a date: it must be refused, not carried over into March.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseTime(std::string_view s, TimePoint* out) {
  int y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &sec))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || sec > 60)
    return false;
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return false;
  }
  int64_t offset_s = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om))
      return false;
    offset_s = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset_s;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2261): a time outside
  // that cannot be held, and converting it would overflow.
  constexpr int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 1;
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return false;
  *out = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(frac_ns)));
  return true;
}

Status Parse(std::string_view text, Json* out) {
  DocumentBuilder builder(out);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return Status::Ok();
  } catch (const Json::exception& e) {
    *out = Json();
    return Status::Corruption(e.what());
  }
  *out = Json();
  return Status::Corruption(builder.error());
}

std::string Dump(const Json& doc, Style style) {
  // Texts from the service may hold invalid UTF-8; they are written with the replacement
  // character rather than failing the whole document.
  return doc.dump(style == Style::kIndented ? 1 : -1, ' ', false, Json::error_handler_t::replace);
}

namespace detail {

void DecodeText(const Json& v, std::string& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_string()) return e.WrongType(key, v, "string");
  m = v.get_ref<const std::string&>();
}

void DecodeInt(const Json& v, int64_t& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    m = v.get<int64_t>();
    return;
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    m = static_cast<int64_t>(v.get<uint64_t>());
    return;
  }
  e.WrongType(key, v, "integer");
}

void DecodeBool(const Json& v, bool& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return e.WrongType(key, v, "bool");
  m = v.get<bool>();
}

void DecodeDouble(const Json& v, double& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_number()) return e.WrongType(key, v, "number");
  m = v.get<double>();
}

void DecodeTime(const Json& v, TimePoint& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  TimePoint t;
  if (!v.is_string() || !ParseTime(v.get_ref<const std::string&>(), &t))
    return e.WrongType(key, v, "time");
  m = t;
}

}  // namespace detail
}  // namespace zorn::json
