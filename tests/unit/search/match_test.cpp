#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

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
      {"", "a", false},
  };
  // The text as a file name in a folder whose name never matches.
  for (const auto& c : cases) {
    IndexSnapshot items = testing::snapshot_of({{.filename = c.text, .dirname = ""}});
    EXPECT_EQ(search(items, c.q, Weights{{"filename", 1}}, 1, 10).total, c.expected ? 1u : 0u)
        << c.text << " / " << c.q;
  }
}

// Scores are seen in the order of the results: by score first, whatever the times.
TEST(MatchTest, ScoreUsesOnlyFileAndFolderWeights) {
  using testing::filenames;
  using testing::make_records;
  using testing::Rec;
  auto page_of = [](const std::vector<Rec>& recs, std::string_view q, const Weights& w) {
    return filenames(search(IndexSnapshot::from_records(make_records(recs)), q, w, 1, 10).page);
  };
  using Names = std::vector<std::string>;
  const Rec both{.filename = "cat.png", .dirname = "Cats"};
  const Rec file_only{.filename = "cat2.png", .dirname = "dogs"};
  const Rec folder_only{.filename = "a.jpg", .dirname = "Cats"};
  const Rec none{.filename = "b.jpg", .dirname = "dogs"};
  Weights defaults{{"filename", 3}, {"dirname", 2}, {"abs_path", 100}};
  // 5, 3, 2 and 0.
  EXPECT_EQ(page_of({none, folder_only, file_only, both}, "CAT", defaults),
            (Names{"cat.png", "cat2.png", "a.jpg"}));
  // Only in the path: no score.
  EXPECT_EQ(page_of({both, none}, "lib", defaults), Names{});
  // An empty folder name holds nothing: 3, not 5, so the newer file comes first.
  EXPECT_EQ(page_of({{.filename = "a.jpg", .dirname = "", .modify_time = 1},
                     {.filename = "a2.jpg", .dirname = "b", .modify_time = 2}},
                    "a", defaults),
            (Names{"a2.jpg", "a.jpg"}));
  EXPECT_EQ(page_of({both}, "cat", Weights{{"dirname", -7}}), Names{});
  // Two extreme weights add without overflowing: 2 * INT64_MAX ranks above INT64_MAX.
  Weights huge{{"filename", INT64_MAX}, {"dirname", INT64_MAX}};
  Rec newer_file_only = file_only;
  newer_file_only.modify_time = 1;
  EXPECT_EQ(page_of({newer_file_only, both}, "cat", huge), (Names{"cat.png", "cat2.png"}));
}

}  // namespace
}  // namespace ql
