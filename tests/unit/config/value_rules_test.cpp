/*
 * Table-driven checks of the rules that turn configuration text into numbers, switches, lists,
 * weights and host names. Each test runs a table of inputs and expected results through one free
 * function and prints the input when a row fails. The number, integer and weight parsers refuse
 * unusable text with an empty optional, while the switch, list and host rules give a plain result
 * for each input tried here. The tests share no state, so a new case needs only a new row.
 */
#include "config/value_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace ql {
namespace {

// An expected value of nullopt means that the text is refused, which is not the same as a result
// of 0.
struct NumberCase {
  std::string input;
  std::optional<int64_t> expected;
};

TEST(NumberRule, AcceptsOnlyAsciiDigitsAfterTrimming) {
  // Blanks are trimmed before the digits are judged, so "\t81\r" gives 81. Any other character
  // fails the whole value instead of ending the number early: "81 # web port" is refused, not read
  // as 81.
  const NumberCase cases[] = {
      {"0", 0},
      {"007", 7},
      {" 42 ", 42},
      {"\t81\r", 81},
      {"\u3000"
       "5"
       "\u00a0",
       5},  // the wider white-space set, not just ASCII
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // beyond int64: fails the rule
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"5.0", std::nullopt},
      {"1 000", std::nullopt},
      {"1_000", std::nullopt},
      {"81 # web port", std::nullopt},
      {"0x10", std::nullopt},
      {"\uff11\uff12", std::nullopt},  // full-width digits are refused
      {"\u0663", std::nullopt},        // Arabic-Indic three
      {"5\u200b", std::nullopt},       // zero-width space is not white space
  };
  for (const NumberCase& c : cases)
    EXPECT_EQ(parse_number(c.input), c.expected) << "input: [" << c.input << "]";
}

TEST(IntegerRule, AcceptsSignAndSurroundingWhiteSpace) {
  // One sign may stand directly before the digits: " -0 " gives 0, but "- 5" is refused. The
  // negative range reaches one further than the positive, so -9223372036854775808 passes and
  // 9223372036854775808 does not.
  const NumberCase cases[] = {
      {"-5", -5},
      {"+7", 7},
      {" -0 ", 0},
      {"0", 0},
      {"\u2003-12\u3000", -12},
      {"0042", 42},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"- 5", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {"1 2", std::nullopt},
      {"1_000", std::nullopt},
      {"3.5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const NumberCase& c : cases)
    EXPECT_EQ(parse_integer(c.input), c.expected) << "input: [" << c.input << "]";
}

TEST(SwitchWord, FalseOnlyForEmptyAndTheFourFalseWords) {
  // The text is compared as a word after trimming and without regard to case, so " No\t" is false.
  // It is not read as a number, which is why "0.0" is true.
  const std::pair<std::string, bool> cases[] = {
      {"1", true},      {"true", true},   {"YES", true}, {" On ", true},   {"maybe", true},
      {"2", true},      {"nope", true},   {"0", false},  {"false", false}, {"FALSE", false},
      {" No\t", false}, {"oFF", false},   {"", false},   {"  ", false},    {"\u3000off\u3000", false},
      {"0.0", true},    {"\u0130", true},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(parse_bool(input), expected) << "input: [" << input << "]";
}

TEST(ValueStripping, RemovesQuotesOfAnyMixAtBothEnds) {
  // Outer blanks go first, then quotes of both kinds at both ends, and there is no second trim.
  // The quotes need not pair up: "'x\"" gives x.
  const std::pair<std::string, std::string> cases[] = {
      {"\"'My Photos'\"", "My Photos"},
      {"  \"x\"  ", "x"},
      {"'\"'\"", ""},
      {"It's", "It's"},
      {"say \"hi\" now", "say \"hi\" now"},
      {"\" padded \"", " padded "},  // blanks uncovered by the quotes stay
      {"'x\"", "x"},
      {"\"\"abc", "abc"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(strip_value(input), expected) << "input: [" << input << "]";
}

TEST(ListRule, SplitsAtCommasAndDropsEmptyPieces) {
  using List = std::vector<std::string>;
  // Pieces are trimmed before the check for emptiness, so " , ,, " yields no entries. Inner blanks
  // and a final slash stay, which keeps /a and /a/ apart.
  const std::pair<std::string, List> cases[] = {
      {"/a, /a/ ,/b", {"/a", "/a/", "/b"}},    {"", {}}, {" , ,, ", {}}, {"a,,b,", {"a", "b"}},
      {"with space , x", {"with space", "x"}},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(parse_list(input), expected) << "input: [" << input << "]";
}

TEST(WeightList, KeepsOnlyPairsWithIntegerWeights) {
  using Weights = std::map<std::string, int64_t>;
  // A bad pair is skipped alone, and nullopt comes back only when no pair is left: "a=1=2,b=3"
  // still gives b=3. For a repeated key the last weight wins.
  const std::pair<std::string, std::optional<Weights>> cases[] = {
      {"filename=5", Weights{{"filename", 5}}},
      {"Filename=5", Weights{{"Filename", 5}}},
      {" filename = 4 , dirname=-1 ", Weights{{"filename", 4}, {"dirname", -1}}},
      {"filename=1,filename=2", Weights{{"filename", 2}}},
      {"a=1=2,b=3", Weights{{"b", 3}}},
      {"=7", Weights{{"", 7}}},
      {"x=+0,nope,y=z", Weights{{"x", 0}}},
      {"filename=x", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {",,", std::nullopt},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(parse_weights(input), expected) << "input: [" << input << "]";
}

}  // namespace
TEST(HostList, LowerCasesDropsPortsAndFinalDotsAndSkipsWhatIsNoHostName) {
  // An entry that fails is dropped whole: the port in "nas.lan:http" is not numeric, so nas.lan is
  // not kept either.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"nas.lan, NAS.Fritz.Box:9000 ,photos.example.", {"nas.lan", "nas.fritz.box", "photos.example"}},
      {"*", {"*"}},
      {"bad name,http://x.example,a/b,ok_1-x", {"ok_1-x"}},
      {"nas.lan:http", {}},
      {"", {}},
      {" , ,", {}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(parse_host_list(text), names) << text;
}

}  // namespace ql
