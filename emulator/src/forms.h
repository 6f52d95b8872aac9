// Decoding of what clients send: query strings and
// application/x-www-form-urlencoded bodies (pairs kept in the order sent),
// cookies, and text escaping for the HTML pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emu {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "+" is a space in forms; "%XY" a byte. A malformed escape is kept as it stands.
std::string PercentDecode(std::string_view text, bool plus_is_space);

// Splits "a=1&b=2" into pairs in order; a pair without "=" has an empty value.
FormFields ParseUrlEncoded(std::string_view text);

// The first value of `key`, if present.
std::optional<std::string> FieldValue(const FormFields& fields, std::string_view key);

// The value of cookie `name` in a "Cookie" header ("a=1; token=x").
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

// Standard base64 with optional padding; nullopt when malformed.
std::optional<std::string> Base64Decode(std::string_view text);

std::string HtmlEscape(std::string_view text);

// Strict decimal integer (optional leading "-"); nullopt for anything else.
std::optional<long long> ParseInteger(std::string_view text);

}  // namespace emu
