/*
 * Decodes single field values and formats and parses times for the field tables. Each decoder
 * checks the JSON type of a `Value` before assigning. Null leaves the member as it was, and a
 * wrong type goes to `DecodeErrors`, which keeps only the first message. Times are written as RFC
 * 3339 in UTC. `ParseTime` checks every part of the text, turns the date into days through
 * `DaysFromCivil`, and refuses any result that the nanosecond clock cannot hold.
 */
#include "base/json_fields.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace zorn::json {
namespace {

// The three number kinds share one name, so an error says "number" whether the input was signed,
// unsigned or fractional.
std::string_view TypeName(Value v) {
  switch (v.type()) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    case Type::kString:
      return "string";
    case Type::kInt:
    case Type::kUint:
    case Type::kDouble:
      return "number";
    case Type::kArray:
      return "array";
    case Type::kObject:
      return "object";
  }
  // Reached only when the type byte holds none of the listed enumerators.
  return "value";
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so the leap day falls last: 2000-03-01 gives era 5, yoe 0, doy 0
  // and doe 0, and 5*146097-719468 = 11017, which is 10957 days to 2000-01-01 plus 31 plus 29.
  y -= m <= 2;
  // Rounds down for negative years, so years -400 to -1 form era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly `n` ASCII digits starting at `pos`. It returns false when they run past the end or
// a byte is not a digit, and then `out` is left untouched.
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

}  // namespace

void DecodeErrors::WrongType(std::string_view field, Value value, std::string_view want) {
  // Only the first wrong type is kept; later ones do not change the message.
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
  // Rounds toward negative infinity, so the fraction is never negative: ns = -1 gives secs = -1
  // and frac = 999999999, which is 23:59:59.999999999 on 1969-12-31.
  int64_t secs = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  int64_t frac = ns - secs * 1000000000;
  const sys_days day = floor<std::chrono::days>(sys_seconds(seconds(secs)));
  year_month_day ymd(day);
  // Seconds since the start of that UTC day, always from 0 to 86399.
  int64_t sod = secs - duration_cast<seconds>(day.time_since_epoch()).count();
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                  sod / 60 % 60, sod % 60);
  if (frac != 0) {
    // Trailing zeros are dropped: 500000000 ns becomes ".5", and 1500 ns becomes ".0000015".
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
  // Gregorian rule: 1900 is not a leap year and 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseTime(std::string_view s, TimePoint* out) {
  int y, mo, d, h, mi, sec;
  // The year's four digits are read first. The size check then comes before any fixed index, so a
  // short text never reads past its end.
  if (!Digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &sec))
    return false;
  // A seconds value of 60 passes and simply adds to the sum, so 23:59:60 lands on the next day's
  // 00:00:00.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || sec > 60)
    return false;
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit counts 100 ms. From the tenth digit on, `scale` is 0, so those
    // digits are accepted but add nothing: ".25" gives 250000000 ns.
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
    // Needs "+hh:mm" in full: `pos + 3 >= s.size()` ensures the colon exists before it is read.
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om))
      return false;
    // A positive offset means local time is ahead of UTC and is subtracted below:
    // "1970-01-01T02:00:00+02:00" yields 0 seconds.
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
  // One second is kept as a margin below the limit, so adding the fraction cannot overflow.
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return false;
  *out = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(frac_ns)));
  return true;
}

std::string Dump(const Json& doc, Style style) {
  // Texts from the service may hold invalid UTF-8; they are written with the replacement
  // character rather than failing the whole document.
  return doc.dump(style == Style::kIndented ? 1 : -1, ' ', false, Json::error_handler_t::replace);
}

namespace detail {

namespace {

// One rule for both kinds of text member: null keeps the value, a non-text is an error.
template <class T>
void DecodeTextInto(Value v, T& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_string()) return e.WrongType(key, v, "string");
  m = v.string();
}

}  // namespace

void DecodeText(Value v, std::string& m, DecodeErrors& e, std::string_view key) {
  DecodeTextInto(v, m, e, key);
}

void DecodeText(Value v, CompactText& m, DecodeErrors& e, std::string_view key) {
  DecodeTextInto(v, m, e, key);
}

void DecodeInt(Value v, int64_t& m, DecodeErrors& e, std::string_view key) {
  if (v.type() == Type::kInt) {
    m = v.int_value();
  } else if (v.type() == Type::kUint && v.uint_value() <= static_cast<uint64_t>(INT64_MAX)) {
    m = static_cast<int64_t>(v.uint_value());
  } else if (!v.is_null()) {
    e.WrongType(key, v, "integer");
  }
}

void DecodeBool(Value v, bool& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_bool()) return e.WrongType(key, v, "bool");
  m = v.boolean();
}

void DecodeDouble(Value v, double& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_number()) return e.WrongType(key, v, "number");
  m = v.number();
}

void DecodeTime(Value v, TimePoint& m, DecodeErrors& e, std::string_view key) {
  if (v.is_null()) return;
  TimePoint t;
  // Parses into a temporary, so a malformed time leaves the member unchanged.
  if (!v.is_string() || !ParseTime(v.string(), &t)) return e.WrongType(key, v, "time");
  m = t;
}

}  // namespace detail
}  // namespace zorn::json
