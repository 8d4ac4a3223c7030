/*
 * Checks the arithmetic behind page links: reading a page number from text, choosing the page
 * numbers to show around it, and counting the pages. A parsed page carries an exact 64-bit value
 * when it fits and an approximate double beside it, so a number too wide for 64 bits can still be
 * placed outside the valid range.
 */
#include "web/pager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ql::web {
namespace {

TEST(PagerTest, PageParse) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;  // nothing: wider than 64 bits
  } accepted[] = {
      {"1", 1},
      {" 7 ", 7},
      {"\t+3\n", 3},
      {"\u3000"
       "12\u3000",
       12},
      {"-2", -2},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-99999999999999999999999999", std::nullopt},
  };
  for (const auto& c : accepted) {
    PageNumber page = parse_page(c.text);
    EXPECT_EQ(page.value, c.value) << c.text;
  }
  // The exact value is missing for these, so approx must keep both sign and size.
  EXPECT_DOUBLE_EQ(parse_page("100000000000000000000").approx, 1e20);
  EXPECT_DOUBLE_EQ(parse_page("-100000000000000000000").approx, -1e20);
  // Malformed text throws, unlike a well-formed number that is merely too large. That covers empty
  // text, a digit outside ASCII and a doubled sign.
  for (const char* text : {"", " ", "2.5", "1e3", "+", "-", "1 2", "0x10", "1_000", "١", "--1", "+-1", "abc"})
    EXPECT_THROW(parse_page(text), std::invalid_argument) << text;
}

// The window is page - 2 to page + 2, cut to 1..total_pages. Page 12 of 10 gives 10 to 14 and so
// only {10}; page 13 gives nothing. The INT64 extremes are there because adding or subtracting 2
// would overflow.
TEST(PagerTest, PagerWindow) {
  struct Case {
    int64_t page, total_pages;
    std::vector<int64_t> expected;
  } cases[] = {
      {1, 10, {1, 2, 3}}, {5, 10, {3, 4, 5, 6, 7}}, {10, 10, {8, 9, 10}}, {12, 10, {10}},
      {13, 10, {}},       {0, 10, {1, 2}},          {-1, 10, {1}},        {-3, 10, {}},
      {1, 1, {1}},        {INT64_MAX, 3, {}},       {INT64_MIN, 3, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_numbers({c.page, double(c.page)}, c.total_pages), c.expected)
        << c.page << "/" << c.total_pages;
  EXPECT_EQ(page_numbers(parse_page("99999999999999999999"), 3), std::vector<int64_t>{});
}

TEST(PagerTest, TotalPages) {
  // No records still make one page, and a part-filled page counts as a whole one: 41 records at 20
  // a page need 3.
  EXPECT_EQ(total_pages(0, 20), 1);
  EXPECT_EQ(total_pages(20, 20), 1);
  EXPECT_EQ(total_pages(41, 20), 3);
  EXPECT_EQ(total_pages(45, 20), 3);
  EXPECT_EQ(total_pages(5, -2), 1);
  EXPECT_THROW(total_pages(5, 0), std::domain_error);
}

}  // namespace
}  // namespace ql::web
