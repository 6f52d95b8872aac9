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
