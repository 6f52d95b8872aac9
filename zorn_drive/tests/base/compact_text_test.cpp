// The records' compact text: every length either side of the inline limit keeps its bytes
// through construction, copies, moves and assignments between the two forms, including
// assignments from the text's own bytes.
#include "base/compact_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zorn {
namespace {

// `n` bytes that differ at every position, with a NUL and bytes above 0x7f among them, so
// a lost, shifted or truncated byte shows.
std::string Pattern(size_t n, char salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11 + salt) & 0xff);
  if (n > 2) s[n / 2] = '\0';
  return s;
}

void ExpectHolds(const CompactText& t, const std::string& want) {
  EXPECT_EQ(t.size(), want.size());
  EXPECT_EQ(t.empty(), want.empty());
  EXPECT_EQ(t.view(), want);
  EXPECT_EQ(t.str(), want);
  EXPECT_EQ(std::string_view(t), want);
}

// Lengths around the inline limit (15), and long ones.
const std::vector<size_t> kLengths = {0, 1, 7, 14, 15, 16, 17, 19, 31, 65, 300, 70000};

class CompactTextLengthTest : public ::testing::TestWithParam<size_t> {};

TEST_P(CompactTextLengthTest, KeepsEveryByteFromEachSource) {
  const std::string text = Pattern(GetParam());
  ExpectHolds(CompactText(text), text);
  ExpectHolds(CompactText(std::string_view(text)), text);
  CompactText assigned;
  assigned = text;
  ExpectHolds(assigned, text);
  assigned = std::string_view(text);
  ExpectHolds(assigned, text);
}

TEST_P(CompactTextLengthTest, CopiesAndMovesAreIndependent) {
  const std::string text = Pattern(GetParam());
  CompactText original(text);

  CompactText copy(original);
  ExpectHolds(copy, text);
  copy = "changed";  // the copy owns its bytes: changing it leaves the original
  ExpectHolds(original, text);

  CompactText moved(std::move(original));
  ExpectHolds(moved, text);
  ExpectHolds(original, "");  // NOLINT(bugprone-use-after-move): moved-from is empty

  CompactText target("some earlier text beyond the inline limit");
  target = std::move(moved);
  ExpectHolds(target, text);
  ExpectHolds(moved, "");  // NOLINT(bugprone-use-after-move)

  original = target;  // a moved-from text takes a new value
  ExpectHolds(original, text);
}

TEST_P(CompactTextLengthTest, SelfAssignmentKeepsTheText) {
  const std::string text = Pattern(GetParam());
  CompactText t(text);
  const CompactText& alias = t;
  t = alias;
  ExpectHolds(t, text);
  CompactText& same = t;
  t = std::move(same);
  ExpectHolds(t, text);
  t = t.view();
  ExpectHolds(t, text);
}

INSTANTIATE_TEST_SUITE_P(Lengths, CompactTextLengthTest, ::testing::ValuesIn(kLengths));

// A text given a part of its own bytes: the part must be read before the old bytes go.
struct OwnPartCase {
  size_t length, offset, count;
};

TEST(CompactTextTest, AssignsFromPartOfItsOwnBytes) {
  const OwnPartCase cases[] = {
      {16, 1, 15},                   // heap to inline
      {40, 1, 39},                   // heap to a shorter heap block
      {40, 3, 40 - 3}, {40, 0, 40},  // heap, same length: rewritten in place
      {15, 1, 14},                   // inline to inline, shifted
      {15, 0, 0},      {16, 16, 0},
  };
  for (const OwnPartCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " [" << c.offset << ", +" << c.count << ")");
    const std::string text = Pattern(c.length);
    CompactText t(text);
    t = t.view().substr(c.offset, c.count);
    ExpectHolds(t, text.substr(c.offset, c.count));
  }
}

// Every pair of lengths: one text replaced by another of the same or another form.
TEST(CompactTextTest, AssignmentBetweenAnyTwoLengths) {
  for (size_t from : kLengths) {
    for (size_t to : kLengths) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      const std::string before = Pattern(from, 1);
      const std::string after = Pattern(to, 2);
      CompactText t(before);
      t = after;
      ExpectHolds(t, after);
      CompactText u(before);
      u = CompactText(after);
      ExpectHolds(u, after);
      CompactText w(before);
      w.clear();
      ExpectHolds(w, "");
    }
  }
}

TEST(CompactTextTest, NulBytesAreTextButEndACString) {
  const std::string withNul("ab\0cd", 5);
  ExpectHolds(CompactText(withNul), withNul);
  const std::string longWithNul = std::string(20, 'x') + std::string("\0\0y", 3);
  ExpectHolds(CompactText(longWithNul), longWithNul);
  // A C string ends at its first NUL, as it does for std::string.
  ExpectHolds(CompactText("ab\0cd"), "ab");
  CompactText assigned;
  assigned = "ab\0cd";
  ExpectHolds(assigned, "ab");
}

// The order is std::string's (bytes compared unsigned), whichever forms the texts are in.
TEST(CompactTextTest, ComparesAsStdStringDoes) {
  const std::vector<std::string> texts = {
      "",
      "a",
      "ab",
      "abc",
      "b",
      std::string("a\0", 2),
      "\x7f",
      "\x80",
      "\xff",
      std::string(15, 'm'),
      std::string(16, 'm'),
      std::string(15, 'm') + "a",
      std::string(40, 'm'),
      std::string(39, 'm') + "n",
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(a) << " vs " << testing::PrintToString(b));
      const CompactText ca(a), cb(b);
      const std::strong_ordering want = a <=> b;
      EXPECT_EQ(ca <=> cb, want);
      EXPECT_EQ(ca <=> b, want);
      EXPECT_EQ(ca <=> std::string_view(b), want);
      EXPECT_EQ(ca == cb, a == b);
      EXPECT_EQ(ca == b, a == b);
      EXPECT_EQ(b == ca, a == b);
      EXPECT_EQ(ca != std::string_view(b), a != b);
      EXPECT_EQ(ca < cb, a < b);
    }
  }
}

TEST(CompactTextTest, ComparesWithLiterals) {
  const CompactText shortText("3,7");
  const CompactText longText("2024-01-02 03:04:05");
  EXPECT_TRUE(shortText == "3,7");
  EXPECT_TRUE("3,7" == shortText);
  EXPECT_FALSE(shortText == "3,7 ");
  EXPECT_TRUE(shortText != "3");
  EXPECT_TRUE(longText == "2024-01-02 03:04:05");
  EXPECT_FALSE(longText == "2024-01-02 03:04:06");
  EXPECT_TRUE(longText < "2024-01-02 03:04:06");
  EXPECT_TRUE("2024" < longText);
}

// The sizes table is a map keyed by CompactText: found by any text, iterated (and so
// saved) in the order a map keyed by std::string has.
TEST(CompactTextTest, MapKeysFoundByAnyTextInStringOrder) {
  const std::vector<std::string> keys = {"900101",
                                         "b",
                                         std::string(20, 'a'),
                                         "\xff",
                                         "",
                                         std::string(16, 'a'),
                                         "a",
                                         std::string("a\0", 2)};
  std::map<CompactText, int64_t, std::less<>> compact;
  std::map<std::string, int64_t> plain;
  for (size_t i = 0; i < keys.size(); ++i) {
    compact[keys[i]] = static_cast<int64_t>(i);
    plain[keys[i]] = static_cast<int64_t>(i);
  }
  using Entries = std::vector<std::pair<std::string, int64_t>>;
  Entries compactOrder(compact.size());
  std::transform(compact.begin(), compact.end(), compactOrder.begin(),
                 [](const auto& entry) { return std::pair(entry.first.str(), entry.second); });
  EXPECT_EQ(compactOrder, Entries(plain.begin(), plain.end()));
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(keys[i]));
    auto it = compact.find(std::string_view(keys[i]));
    ASSERT_NE(it, compact.end());
    EXPECT_EQ(it->second, static_cast<int64_t>(i));
    EXPECT_NE(compact.find(keys[i]), compact.end());
  }
  EXPECT_EQ(compact.find(std::string_view("90010")), compact.end());
  EXPECT_EQ(compact.find(std::string(19, 'a')), compact.end());
  EXPECT_EQ(compact.at("900101"), 0);
  EXPECT_EQ(compact.erase("b"), 1u);
  EXPECT_EQ(compact.count("b"), 0u);
}

TEST(CompactTextTest, PrintsQuotedWithUnprintableBytesEscaped) {
  EXPECT_EQ(testing::PrintToString(CompactText("")), R"("")");
  EXPECT_EQ(testing::PrintToString(CompactText("Title \"q\" \\ x")), R"("Title \"q\" \\ x")");
  EXPECT_EQ(testing::PrintToString(CompactText(std::string("a\0\n\xff", 4))), R"("a\x00\x0A\xFF")");
}

}  // namespace
}  // namespace zorn
