#include "http/form_encoding.h"

#include <gtest/gtest.h>

namespace zorn::http {
namespace {

struct EscapeCase {
  std::string input;
  std::string escaped;
};

class QueryEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(QueryEscapeTest, EscapesLikeTheFormEncodingRules) {
  EXPECT_EQ(QueryEscape(GetParam().input), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryEscapeTest,
                         ::testing::Values(EscapeCase{"", ""},
                                           EscapeCase{"AZaz09-_.~", "AZaz09-_.~"},
                                           EscapeCase{"a b", "a+b"},
                                           EscapeCase{"chunks[0][tm]", "chunks%5B0%5D%5Btm%5D"},
                                           EscapeCase{"12:34:56", "12%3A34%3A56"},
                                           EscapeCase{"a+b", "a%2Bb"},
                                           EscapeCase{"&=?#/%", "%26%3D%3F%23%2F%25"},
                                           EscapeCase{"\xc3\xa9", "%C3%A9"},  // é in UTF-8
                                           EscapeCase{"\xd0\xaf", "%D0%AF"},  // Я in UTF-8
                                           EscapeCase{std::string("\0\n\x7f", 3), "%00%0A%7F"},
                                           EscapeCase{"!'()*", "%21%27%28%29%2A"}));

TEST(EncodeForm, KeepsTheOrderGiven) {
  FormFields fields = {{"z", "1"}, {"a", "two words"}, {"m", ""}, {"a", "again"}};
  EXPECT_EQ(EncodeForm(fields), "z=1&a=two+words&m=&a=again");
}

TEST(EncodeForm, EmptyFormIsEmptyBody) {
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(EncodeForm, ListeningReportFormInKeyOrder) {
  FormFields report = {{"chunks[0][track]", "12345"}, {"chunks[0][commit]", "true"},
                       {"chunks[0][start]", "0"},     {"chunks[0][stop]", "1"},
                       {"chunks[0][tm]", "09:05:07"}, {"chunks[0][playlist]", "zorn_drive_win"},
                       {"chunks[0][auto]", "false"}};
  EXPECT_EQ(EncodeForm(SortedByKey(report)),
            "chunks%5B0%5D%5Bauto%5D=false&chunks%5B0%5D%5Bcommit%5D=true"
            "&chunks%5B0%5D%5Bplaylist%5D=zorn_drive_win&chunks%5B0%5D%5Bstart%5D=0"
            "&chunks%5B0%5D%5Bstop%5D=1&chunks%5B0%5D%5Btm%5D=09%3A05%3A07"
            "&chunks%5B0%5D%5Btrack%5D=12345");
}

TEST(SortedByKey, EqualKeysKeepTheirOrder) {
  FormFields sorted = SortedByKey({{"b", "1"}, {"a", "x"}, {"b", "0"}, {"a", "y"}});
  FormFields expected = {{"a", "x"}, {"a", "y"}, {"b", "1"}, {"b", "0"}};
  EXPECT_EQ(sorted, expected);
}

}  // namespace
}  // namespace zorn::http
