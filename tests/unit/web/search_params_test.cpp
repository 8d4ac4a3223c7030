/*
 * Checks the path from raw query parameters to search filters. read_search_request tidies the text
 * and picks among repeated parameters, filters_for turns the result into typed limits using to_ts
 * and to_mb, and filter_echo gives back the tidied text for display. A date or size that cannot be
 * read drops its filter without an error, while a bad page number throws.
 */
#include "web/search_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace ql::web {
namespace {

TEST(SearchParamsTest, DatesAreLocalMidnights) {
  // Expected values come from mktime, so they follow the time zone of the machine running the
  // test. tm_isdst = -1 lets the C library decide whether daylight saving applies on that date.
  auto midnight = [](int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
  };
  // The year takes exactly four digits, month and day one or two, and the date must exist: 2000
  // was a leap year, 1900 was not. Nothing is trimmed here, so a trailing space is refused.
  struct Case {
    std::string text;
    std::optional<double> expected;
  } cases[] = {
      {"2024-01-05", midnight(2024, 1, 5)},   {"2024-1-5", midnight(2024, 1, 5)},
      {"2024-12-31", midnight(2024, 12, 31)}, {"2024-02-29", midnight(2024, 2, 29)},
      {"2000-02-29", midnight(2000, 2, 29)},  {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},           {"2024-04-31", std::nullopt},
      {"2024/01/05", std::nullopt},           {"24-01-05", std::nullopt},
      {"02024-01-05", std::nullopt},          {"2024-001-05", std::nullopt},
      {"2024-13-01", std::nullopt},           {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},           {"2024-01-05 ", std::nullopt},
      {"2024-01-05T00:00", std::nullopt},     {"2024-01-", std::nullopt},
      {"0000-01-01", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_ts(c.text), c.expected) << c.text;
}

TEST(SearchParamsTest, SizesInUnits) {
  const double inf = INFINITY;
  // Results are in MB: kb divides by 1024 and gb multiplies by it, so 2 gb is 2048. A number too
  // large for a double becomes infinity and one too small becomes zero, instead of being refused.
  struct Case {
    std::string text, unit;
    std::optional<double> expected;
  } cases[] = {
      {"500", "kb", 500.0 / 1024},
      {"2", "gb", 2048.0},
      {"2", "mb", 2.0},
      {"2", "gb ", 2.0},  // the unit is not trimmed: anything else is MB
      {"2", "", 2.0},
      {"1.5", "mb", 1.5},
      {"-.5", "mb", -0.5},
      {"+3.", "mb", 3.0},
      {"1e3", "mb", 1000.0},
      {"1E-3", "kb", 0.001 / 1024},
      {"inf", "mb", inf},
      {"-Infinity", "mb", -inf},
      {"INF", "gb", inf},
      {"1e999", "mb", inf},
      {"-1e999", "mb", -inf},
      {"1e-999", "mb", 0.0},
      {"1,5", "mb", std::nullopt},
      {"1.5mb", "mb", std::nullopt},
      {"0x10", "mb", std::nullopt},
      {"1_000", "mb", std::nullopt},
      {".", "mb", std::nullopt},
      {"e5", "mb", std::nullopt},
      {"1e", "mb", std::nullopt},
      {"infinite", "mb", std::nullopt},
      {"nan(1)", "mb", std::nullopt},
      {"", "mb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_mb(c.text, c.unit), c.expected) << c.text << " " << c.unit;
  // NaN never equals itself, so these inputs cannot go into the table above and are checked with
  // isnan.
  for (const char* text : {"nan", "NaN", "-nan"}) {
    std::optional<double> v = to_mb(text, "mb");
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::isnan(*v)) << text;
  }
}

TEST(SearchParamsTest, RequestParametersAndEcho) {
  // Repeated parameters are treated in two ways: q keeps its first value, while fmt gathers each
  // one that is not blank.
  QueryParams query = {
      {"q", "\u3000 Cat \u3000"},
      {"fmt", "JPG"},
      {"fmt", " jpg"},
      {"fmt", "  "},
      {"fmt", "bmp"},
      {"fmt", "Png"},
      {"fmt", "jpg"},
      {"date_start", " 2024-1-5 "},
      {"size_unit", "KB"},
      {"size_min", " 500 "},
      {"size_max", "1,5"},
      {"q", "ignored"},
  };
  SearchRequest r = read_search_request(query);
  EXPECT_EQ(r.q, "Cat");
  EXPECT_EQ(r.page.value, 1);
  // Formats are lower-cased but not trimmed, so " jpg" keeps its space and the blank entry is
  // dropped.
  EXPECT_EQ(r.fmt_vals, (std::vector<std::string>{"jpg", " jpg", "bmp", "png", "jpg"}));
  SearchFilters f = filters_for(r, {"jpg", "jpeg", "png"});
  // Only formats in the allowed list remain, which removes " jpg" and "bmp"; the repeated "jpg"
  // stays, and so does the order.
  EXPECT_EQ(f.fmt_list, (std::vector<std::string>{"jpg", "png", "jpg"}));
  EXPECT_FALSE(f.time_start) << "a single date sets no time filter";
  EXPECT_FALSE(f.time_end);
  EXPECT_EQ(f.size_min_mb, 500.0 / 1024);
  EXPECT_FALSE(f.size_max_mb);
  // The echo shows what was asked for, not what was applied: "bmp" and the unreadable "1,5" come
  // back although neither became a filter.
  EXPECT_EQ(filter_echo(r).dump(),
            R"({"fmt_vals":["jpg"," jpg","bmp","png","jpg"],"date_start":"2024-1-5","date_end":"",)"
            R"("size_min":"500","size_max":"1,5","size_unit":"kb"})");
}

TEST(SearchParamsTest, BothDatesMakeAnInclusiveDayRange) {
  SearchRequest r = read_search_request({{"date_start", "2024-03-01"}, {"date_end", "2024-03-01"}});
  SearchFilters f = filters_for(r, {});
  ASSERT_TRUE(f.time_start && f.time_end);
  // The end is the last second of its day, 86400 - 1 seconds after the start, so a range of one
  // day covers that whole day.
  EXPECT_EQ(*f.time_end - *f.time_start, 86399);
  EXPECT_EQ(f.fmt_list, std::vector<std::string>{});
  r = read_search_request({{"date_start", "2024-03-01"}, {"date_end", "2024/03/02"}});
  f = filters_for(r, {});
  // One unreadable date drops both ends; the valid start is not used alone.
  EXPECT_FALSE(f.time_start || f.time_end);
}

TEST(SearchParamsTest, DefaultsWithoutParameters) {
  SearchRequest r = read_search_request({});
  EXPECT_EQ(r.q, "");
  EXPECT_EQ(r.page.value, 1);
  EXPECT_EQ(filter_echo(r).dump(),
            R"({"fmt_vals":[],"date_start":"","date_end":"","size_min":"","size_max":"","size_unit":"mb"})");
  // An empty unit falls back to mb, but an empty page is an error; only a missing page means page
  // 1.
  EXPECT_EQ(read_search_request({{"size_unit", ""}}).size_unit, "mb");
  EXPECT_THROW(read_search_request({{"page", ""}}), std::invalid_argument);
  EXPECT_THROW(read_search_request({{"page", "2.5"}}), std::invalid_argument);
  // The second page value would throw if it were parsed, so this shows that the first one wins and
  // the rest are not looked at.
  EXPECT_EQ(read_search_request({{"page", "3"}, {"page", "x"}}).page.value, 3);
}

}  // namespace
}  // namespace ql::web
