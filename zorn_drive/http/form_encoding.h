// The application/x-www-form-urlencoded encoding of request bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorn::http {

// Form fields in the order they are to be sent.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Escapes one key or value: ASCII letters, digits and "-_.~" stay, a space becomes "+",
// every other byte becomes "%XX" with upper-case hex digits.
std::string QueryEscape(std::string_view text);

// Escapes one segment of a request path: ASCII letters, digits and "-_.~" stay, every other
// byte (also "/", "?", "#" and space) becomes "%XX", so a text from the service placed in a
// path can end neither the path nor the segment.
std::string PathSegmentEscape(std::string_view text);

// "key=value" pairs joined by "&", each side escaped by QueryEscape, in the order given.
std::string EncodeForm(const FormFields& fields);

// The same fields sorted by key (stable: equal keys keep their order), for peers that
// expect the pairs in ascending key order.
FormFields SortedByKey(FormFields fields);

}  // namespace zorn::http
