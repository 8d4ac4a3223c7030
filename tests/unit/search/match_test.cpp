#include <gtest/gtest.h>

#include "records.h"
#include "search/search.h"

namespace ql {
namespace {

struct MatchCase {
  std::string text, q;
  bool expected;
};

TEST(MatchTest, CaseConversionTable) {
  const MatchCase cases[] = {
      {"Black_CAT.png", "cat", true},
      {"Cats", "CAT", true},
      {"ÄRGER.jpg", "ärger", true},
      {"ärger.jpg", "ÄRG", true},
      // Final sigma: a sigma ending a word lower-cases to ς, elsewhere to σ.
      {"ΟΔΟΣ 1.jpg", "οδος", true},
      {"ΟΔΟΣ 1.jpg", "οδοσ", false},
      {"ΟΔΟΣ 1.jpg", "Σ", false},  // a lone Σ is not word-final: σ
      {"ΟΔΟΣ 1.jpg", "ΟΔΟΣ", true},
      {"ΣΟΦΙΑ.png", "σοφ", true},
      // The full mapping of İ is i + U+0307, so a plain i does not meet it.
      {"İstanbul.png", "istanbul", false},
      {"İstanbul.png", "İSTANBUL", true},
      {"İstanbul.png", "stanbul", true},
      // No case folding: ß stays ß, and the capital ẞ lower-cases to it.
      {"Straße.jpg", "STRASSE", false},
      {"Straße.jpg", "STRAßE", true},
      {"STRAẞE.jpg", "ß", true},
      {"旅行照片_Cat.JPG", "照片_cat", true},
      {"旅行照片_Cat.JPG", "照片 cat", false},
      {"holiday 12.jpg", "holiday 1", true},
      {"holiday_12.jpg", "holiday 1", false},
      {"a  b.png", "a b", false},
      {"IMG_0001.PNG", "png", true},
      {"", "", false},
      {"", "a", false},
      {"a", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(_match(c.text, c.q), c.expected) << c.text << " / " << c.q;
}

TEST(MatchTest, ScoreUsesOnlyFileAndFolderWeights) {
  using testing::make_record;
  auto both = make_record({.filename = "cat.png", .dirname = "Cats"});
  auto file_only = make_record({.filename = "cat.png", .dirname = "dogs"});
  auto folder_only = make_record({.filename = "a.jpg", .dirname = "Cats"});
  auto none = make_record({.filename = "a.jpg", .dirname = "dogs"});
  auto no_folder = make_record({.filename = "a.jpg", .dirname = ""});
  Weights defaults{{"filename", 3}, {"dirname", 2}, {"abs_path", 100}};
  EXPECT_EQ(static_cast<int64_t>(score_item(*both, "CAT", defaults)), 5);
  EXPECT_EQ(static_cast<int64_t>(score_item(*file_only, "cat", defaults)), 3);
  EXPECT_EQ(static_cast<int64_t>(score_item(*folder_only, "cat", defaults)), 2);
  EXPECT_EQ(static_cast<int64_t>(score_item(*none, "cat", defaults)), 0);
  EXPECT_EQ(static_cast<int64_t>(score_item(*no_folder, "a", defaults)), 3);
  EXPECT_EQ(static_cast<int64_t>(score_item(*both, "cat", Weights{{"dirname", -7}})), -7);
  // Two extreme weights add without overflowing.
  Weights huge{{"filename", INT64_MAX}, {"dirname", INT64_MAX}};
  EXPECT_EQ(score_item(*both, "cat", huge), Score(INT64_MAX) * 2);
}

}  // namespace
}  // namespace ql
