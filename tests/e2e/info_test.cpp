// /api/config and /api/stats.
#include <gtest/gtest.h>

#include <set>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// Collects the keys into a set, so that comparing it with an expected set fails on a missing key
// as well as on an additional one.
std::set<std::string> keys_of(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

TEST(ConfigEndpoint, GivesExactlyThePublicKeys) {
  TempDir library;
  // The formats are given in mixed case to show that they come back in lower case and in the order
  // given: "png,JPG" becomes ["png", "jpg"].
  auto server = Server::start({"SCAN_DIRS=" + library.path(), "PROJECT_NAME=相册", "PAGE_SIZE=12",
                               "IMAGE_FORMATS=png,JPG", "ACCESS_PASSWORD=hidden-word"});
  auto body = HttpClient(server->port()).get("/api/config").json();
  EXPECT_EQ(body["code"], 200);
  EXPECT_EQ(body["message"], "获取配置成功");
  const auto& data = body["data"];
  // Comparing the whole key set guards against a setting such as the password being added to this
  // public answer unnoticed.
  EXPECT_EQ(keys_of(data),
            (std::set<std::string>{"project_name", "auth_enabled", "image_formats", "page_size", "authed"}));
  EXPECT_EQ(data["project_name"], "相册");
  EXPECT_EQ(data["auth_enabled"], true);
  EXPECT_EQ(data["image_formats"], nlohmann::json::array({"png", "jpg"}));
  EXPECT_EQ(data["page_size"], 12);
  EXPECT_EQ(data["authed"], false);
}

TEST(StatsEndpoint, GivesExactlyTheStatisticsKeys) {
  TempDir library;
  library.write_file("a/one.jpg", std::string(1000, 'x'));
  library.write_file("b/two.png", std::string(2000, 'x'));
  library.write_file("b/skip.txt", "not an image");
  // The same directory is given twice, once with a trailing slash. The configured list must repeat
  // both spellings, while the effective list has one entry and the two images are not counted as
  // four; skip.txt does not count at all.
  auto server = Server::start({"SCAN_DIRS=" + library.path() + "," + library.path() + "/"});
  auto body = HttpClient(server->port()).get("/api/stats").json();
  EXPECT_EQ(body["code"], 200);
  EXPECT_EQ(body["message"], "获取统计信息成功");
  const auto& data = body["data"];
  EXPECT_EQ(keys_of(data), (std::set<std::string>{"images_count", "total_size_mb", "scan_dirs_effective",
                                                  "scan_dirs_config", "image_formats", "process_memory_mb",
                                                  "max_memory_usage_mb", "scan_paused_due_to_memory"}));
  EXPECT_EQ(data["images_count"], 2);
  EXPECT_EQ(data["scan_dirs_config"], nlohmann::json::array({library.path(), library.path() + "/"}));
  EXPECT_EQ(data["scan_dirs_effective"].size(), 1u);
  EXPECT_EQ(data["max_memory_usage_mb"], 0);
  EXPECT_EQ(data["scan_paused_due_to_memory"], false);
  EXPECT_TRUE(data["process_memory_mb"].is_number());
  EXPECT_TRUE(data["total_size_mb"].is_number());
}

// Sizes are divided by 1048576 and rounded to two places: 131072 bytes are exactly 0.125 and give
// 0.12, 393216 are exactly 0.375 and give 0.38. Rounding half up would give 0.13 for the first.
TEST(StatsEndpoint, TotalSizeRoundsHalfToEvenOnTheExactValue) {
  struct Case {
    int64_t bytes;
    std::string expected;  // as JSON writes it
  };
  for (const Case& c : {Case{0, "0.0"}, Case{131072, "0.12"}, Case{393216, "0.38"}, Case{1572864, "1.5"},
                        Case{10485, "0.01"}}) {
    // Each case has a library and a server of its own, so the sizes do not add up across cases.
    TempDir library;
    // For 0 bytes no file is written, so that case measures an empty library.
    if (c.bytes > 0) library.write_file("f.jpg", std::string(static_cast<size_t>(c.bytes), 'x'));
    auto server = Server::start({"SCAN_DIRS=" + library.path()});
    auto body = HttpClient(server->port()).get("/stats").json();
    // The number is compared as JSON text because 0 and 0.0 are equal as numbers, and the answer
    // must keep the decimal.
    EXPECT_EQ(body["data"]["total_size_mb"].dump(), c.expected) << c.bytes << " bytes";
  }
}

}  // namespace
}  // namespace ql::e2e
