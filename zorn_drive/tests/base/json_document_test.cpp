// The drive's JSON parser, held to the document layer's reading of the same texts: what it
// accepts, what values it gives, and which member a repeated key leaves.
#include "base/json_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_document_support.h"

namespace zorn::json {
namespace {

Json LibraryParse(std::string_view text) {
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

ParseOptions KeptAsideAbove(uint32_t nodes) {
  ParseOptions options;
  options.deferAbove = nodes;
  return options;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text)
    out +=
        c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  return out;
}

TEST(DocumentTest, ReadsWhatTheDocumentLayerReads) {
  const std::vector<std::string> cases = {
      R"({"a":1,"b":[true,null,{"c":"x"}],"a":3})",
      R"({"k":{"k":{"k":[]}},"e":{},"n":-5,"u":18446744073709551615,"f":1.5e3})",
      R"([1,"two",[3,[4]],{"five":5,"five":{"six":6}}])",
      R"("just text")",
      "  42  ",
      " \t\r\n[ ] ",
      "\xEF\xBB\xBF{\"after a byte order mark\":true}",
      // Integers at and beyond the 64-bit edges, signed zero, fractions and exponents.
      "[-9223372036854775808,-9223372036854775809,18446744073709551616,0,-0,-0.0]",
      "[1.5,-2.25e-3,1E2,1e+2,6.02214076e23,1e-400,-1e-400,0.1e309,123456789012345678901234]",
      // Escapes, including a surrogate pair and a NUL, and UTF-8 as it is.
      R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20ac\ud83c\udfa7","nul\u0000byte"])",
      "[\"Ёлки ü ✓ 🎧\",\"\xF4\x8F\xBF\xBF\"]",
      // A repeated key written with an escape is the same key.
      R"({"a":1,"b":2,"\u0061":3})",
      R"({"x":{"y":1},"x":[1,2],"x":"last"})",
      R"([[],{},[{}],{"":""}])",
      // A NUL byte after the value ends the text.
      std::string("[1] \0 what follows", 19),
  };
  for (const std::string& text : cases) {
    Document doc;
    ASSERT_TRUE(Parse(text, &doc).ok()) << Printable(text);
    const Json expected = LibraryParse(text);
    ASSERT_FALSE(expected.is_discarded()) << Printable(text);
    EXPECT_EQ(ToLibraryValue(doc.root()).dump(), expected.dump()) << Printable(text);
  }
}

// Objects around the size where the parser starts keeping an index of their keys, with
// keys repeated from the start, the end and after the index exists, some through escapes
// (whose decoded text lives apart from the input).
TEST(DocumentTest, RepeatedKeysAroundTheIndexSize) {
  for (int members : {15, 16, 17, 18, 40}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i)
      text +=
          i % 3 == 0 ? fmt::format("\"\\u006b{}\":{},", i, i) : fmt::format("\"k{}\":{},", i, i);
    text += fmt::format("\"k0\":-1,\"k{}\":-2,\"late\":1,\"l\\u0061te\":2,\"k{}\":-3}}",
                        members - 1, members / 2);
    Document doc;
    ASSERT_TRUE(Parse(text, &doc).ok()) << text;
    const Json expected = LibraryParse(text);
    EXPECT_EQ(ToLibraryValue(doc.root()).dump(), expected.dump()) << text;
    EXPECT_EQ(doc.root().size(), expected.size()) << text;
  }
}

TEST(DocumentTest, ManyMembersKeepTheirOrderAndLastValue) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) text += fmt::format("\"k{}\":{},", i, i);
  text += "\"k7\":-7}";
  Document doc;
  ASSERT_TRUE(Parse(text, &doc).ok());
  ASSERT_EQ(doc.root().size(), 20000u);
  int i = 0;
  for (const auto [key, value] : doc.root().members()) {
    ASSERT_EQ(key, fmt::format("k{}", i)) << i;
    EXPECT_EQ(value.number(), i == 7 ? -7 : i) << key;
    ++i;
  }
  EXPECT_EQ(i, 20000);
}

// Skipping a value of any depth lands on its next sibling.
TEST(DocumentTest, ElementsSkipNestedValues) {
  Document doc;
  ASSERT_TRUE(Parse(R"([{"a":[1,[2,[3]]],"b":{"c":{}}},"s",[[[]]],7])", &doc).ok());
  std::vector<Type> types;
  for (const Value v : doc.root().elements()) types.push_back(v.type());
  EXPECT_EQ(types, (std::vector<Type>{Type::kObject, Type::kString, Type::kArray, Type::kUint}));
  EXPECT_EQ(doc.root().size(), 4u);
}

TEST(DocumentTest, RefusesWhatTheDocumentLayerRefuses) {
  const std::vector<std::string> cases = {
      "",
      " ",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "{",
      "[1,2",
      R"({"a":1,})",
      "[1,]",
      "[,1]",
      "{,}",
      R"({"a":1,,"b":2})",
      R"({"a" 1})",
      R"({"a":1} x)",
      R"({"a":1}})",
      "[1 2]",
      "{1:2}",
      R"({"a"})",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "--1",
      "0x10",
      "tru",
      "nul",
      "True",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      "[1e309]",
      R"("\x")",
      R"("\u12")",
      R"("\uZZZZ")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      "\"unterminated",
      "\"tab\tinside\"",
      std::string("\"nul\0inside\"", 12),
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xC3\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "'single'",
      "/* comment */ 1",
  };
  for (const std::string& text : cases) {
    ASSERT_TRUE(LibraryParse(text).is_discarded()) << "fixture: " << Printable(text);
    Document doc;
    ASSERT_TRUE(Parse("[1]", &doc).ok());
    const Status status = Parse(text, &doc);
    EXPECT_FALSE(status.ok()) << Printable(text);
    EXPECT_EQ(status.message().rfind("json: parse error at byte ", 0), 0u) << status.message();
    EXPECT_TRUE(doc.root().is_null()) << Printable(text);
  }
}

// The sizes of `v` and of every container in it, against the document layer's.
void ExpectSizes(Value v, const Json& expected, const std::string& where) {
  if (!expected.is_array() && !expected.is_object()) return;
  EXPECT_EQ(v.size(), expected.size()) << where;
  if (v.is_array()) {
    size_t i = 0;
    for (const Value item : v.elements()) {
      ExpectSizes(item, expected[i], where + "/" + std::to_string(i));
      ++i;
    }
  } else {
    for (const auto [key, item] : v.members())
      ExpectSizes(item, expected[std::string(key)], where + "/" + std::string(key));
  }
}

// Containers kept aside (as a large state file is read) read as they would whole: every
// container but the root kept aside, and only some, including escapes inside and after a
// kept-aside container (whose decoded strings are dropped with its nodes) and repeated keys.
TEST(DocumentTest, ContainersKeptAsideReadAsTheyWouldWhole) {
  const std::vector<std::string> cases = {
      R"({"\u006bey":"v\u0021","a":{"k":"\u0041x","k":"y\n"},"b":"\u00e9","c":[{"z":"\t"},[1,[2,[3]]]],"a":[]})",
      R"([[1,2,3],{"x":{"y":{"z":[4,5,{"w":"\"q\""}]}}},"\u20ac",[[],{}],7])",
      R"({"list":[{"name":"A","n":1},{"name":"B","n":2}],"sizes":{"a":1,"b":2,"a":3}})",
      "\xEF\xBB\xBF[{\"after a byte order mark\":[true,false,null]}]",
  };
  for (const std::string& text : cases) {
    const Json expected = LibraryParse(text);
    ASSERT_FALSE(expected.is_discarded()) << Printable(text);
    for (const uint32_t deferAbove : {1u, 2u, 4u}) {
      Document doc;
      ASSERT_TRUE(Parse(text, &doc, KeptAsideAbove(deferAbove)).ok()) << Printable(text);
      EXPECT_EQ(ToLibraryValue(doc.root()).dump(), expected.dump())
          << Printable(text) << " kept aside above " << deferAbove;
      // A container read a second time is parsed again, the same.
      EXPECT_EQ(ToLibraryValue(doc.root()).dump(), expected.dump()) << Printable(text);
      ExpectSizes(doc.root(), expected, Printable(text));
      EXPECT_TRUE(doc.intact());
    }
  }
}

// The whole text is checked before anything is read: a fault deep inside a container that
// would be kept aside still fails the parse.
TEST(DocumentTest, FaultInsideAContainerKeptAsideFailsTheParse) {
  for (const std::string inner :
       {R"({"a":1,})", "[1 2]", R"("\ud800")", "\"\xC3\"", "1e400", "tru"}) {
    const std::string text =
        R"({"ok":[1,2,3],"deep":[[{"x":[)" + inner + R"(]}]],"after":{"b":[1,2]}})";
    ASSERT_TRUE(LibraryParse(text).is_discarded()) << "fixture: " << Printable(text);
    Document doc;
    const Status status = Parse(text, &doc, KeptAsideAbove(1));
    EXPECT_FALSE(status.ok()) << Printable(text);
    EXPECT_TRUE(doc.root().is_null()) << Printable(text);
  }
}

// Pages are given back behind the parse in steps, the rest at its end, and a kept-aside
// container's text once its contents have been read (not while they are).
TEST(DocumentTest, PartsReadPastAreGivenBack) {
  std::string text = "[";
  for (int i = 0; i < 3; ++i) {
    text += i ? ",[" : "[";
    for (int j = 0; j < 60000; ++j) text += fmt::format("{}\"{:010d}\"", j ? "," : "", j);
    text += "]";
  }
  text += "]";
  ASSERT_GT(text.size(), size_t{2} << 20);
  std::vector<std::string_view> parts;
  ParseOptions options{.deferAbove = 1000,
                       .releasePages = [&](std::string_view part) { parts.push_back(part); }};
  Document doc;
  ASSERT_TRUE(Parse(text, &doc, options).ok());
  ASSERT_GE(parts.size(), 3u) << "steps while parsing, and the rest at the end";
  const char* next = text.data();
  for (std::string_view part : parts) {
    EXPECT_EQ(part.data(), next) << "the parts follow each other";
    next = part.data() + part.size();
  }
  EXPECT_EQ(next, text.data() + text.size()) << "the whole text is given back";

  parts.clear();
  size_t count = 0;
  for (const Value list : doc.root().elements()) {
    for (const Value item : list.elements()) {
      count += item.is_string();
      ASSERT_TRUE(parts.empty()) << "given back while its contents were read";
    }
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].front(), '[');
    EXPECT_EQ(parts[0].back(), ']');
    EXPECT_EQ(parts[0].size(), 60000u * 13 + 1);
    parts.clear();
  }
  EXPECT_EQ(count, 180000u);
}

// A mapped file changed under a kept-aside container between the check and the read: its
// contents read as empty, and the document says it is no longer intact.
TEST(DocumentTest, TextChangedUnderAKeptAsideContainerIsReported) {
  std::string text = R"({"keep":[1,2,3],"list":[{"n":1},{"n":2}]})";
  Document doc;
  ASSERT_TRUE(Parse(text, &doc, KeptAsideAbove(1)).ok());
  EXPECT_EQ(doc.root().size(), 2u);
  text[text.find("{\"n\":1}") + 4] = ';';  // the first element no longer parses
  std::vector<std::string> keys;
  size_t listed = 0;
  for (const auto [key, value] : doc.root().members()) {
    keys.emplace_back(key);
    if (key == "list") {
      EXPECT_TRUE(value.is_array());
      EXPECT_EQ(value.size(), 2u) << "the count taken when the text was checked";
      for ([[maybe_unused]] const Value item : value.elements()) ++listed;
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"keep", "list"}));
  EXPECT_EQ(listed, 0u);
  EXPECT_FALSE(doc.intact());

  // A container that now parses as another kind is no better.
  std::string swapped = R"({"list":[[1],[2]]})";
  Document other;
  ASSERT_TRUE(Parse(swapped, &other, KeptAsideAbove(1)).ok());
  swapped.replace(swapped.find("[[1],[2]]"), 9, R"({"a":123})");  // the same length
  for (const auto [key, value] : other.root().members()) {
    const auto items = value.elements();
    EXPECT_FALSE(items.begin() != items.end()) << key;
  }
  EXPECT_FALSE(other.intact());
}

// An error names the byte, never the text: an answer may echo a request's address.
TEST(DocumentTest, ErrorsNameTheByteNotTheText) {
  Document doc;
  const Status status = Parse(R"({"url":"/x?token=secret-0815" oops})", &doc);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().find("secret"), std::string::npos) << status.message();
  EXPECT_NE(status.message().find("byte 30"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace zorn::json
