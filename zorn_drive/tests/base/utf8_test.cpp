// The one UTF-8 rule of the parser and the writer, at the edges of every range it draws.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_document.h"
#include "base/json_writer.h"

namespace zorn {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  size_t length;  // of the sequence at the start, 0 when it is not well-formed
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, SequenceLengthAndWholeTextAgreeAndTheParserFollows) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.length);
  const bool valid = c.length == c.bytes.size();
  EXPECT_EQ(IsValidUtf8(c.bytes), valid);
  // The parser takes exactly the texts the rule allows.
  json::Document doc;
  EXPECT_EQ(json::Parse("\"" + c.bytes + "\"", &doc).ok(), valid);
  // The writer copies a well-formed text as it is and never writes a malformed one.
  json::Writer w(json::Style::kCompact);
  w.String(c.bytes);
  EXPECT_EQ(w.Take() == "\"" + c.bytes + "\"", valid);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Utf8Test,
    ::testing::Values(
        Utf8Case{"ascii", "a", 1}, Utf8Case{"two_bytes", "\xC3\xA9", 2},
        Utf8Case{"overlong_two", "\xC0\x80", 0}, Utf8Case{"lowest_two", "\xC2\x80", 2},
        Utf8Case{"three_bytes", "\xE2\x82\xAC", 3}, Utf8Case{"overlong_three", "\xE0\x80\x80", 0},
        Utf8Case{"lowest_three", "\xE0\xA0\x80", 3}, Utf8Case{"surrogate", "\xED\xA0\x80", 0},
        Utf8Case{"below_surrogates", "\xED\x9F\xBF", 3},
        Utf8Case{"four_bytes", "\xF0\x9F\x8E\xA7", 4},
        Utf8Case{"overlong_four", "\xF0\x80\x80\x80", 0},
        Utf8Case{"highest", "\xF4\x8F\xBF\xBF", 4},
        Utf8Case{"above_highest", "\xF4\x90\x80\x80", 0}, Utf8Case{"cut_short", "\xE2\x82", 0},
        Utf8Case{"lone_continuation", "\x80", 0}, Utf8Case{"bad_continuation", "\xC3\x28", 0}),
    [](const auto& edge) { return std::string(edge.param.name); });

}  // namespace
}  // namespace zorn
