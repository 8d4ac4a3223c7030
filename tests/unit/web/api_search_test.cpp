/*
 * Runs api_search against a real index of a few files and checks the JSON it answers: order,
 * filters, paging, failures and the login check. SetUp writes files with fixed sizes and times,
 * scans them and builds the service view; call then sends one query through the handler and
 * returns the parsed body. A test can change the fixture's config or session between calls, and
 * the next call sees it.
 */
#include "web/api_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "web/api_info.h"
#include "web/login_throttle.h"
#include "web/session_cookie.h"

namespace ql::web {
namespace {

using nlohmann::json;

class ApiSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<::ql::testing::TempDir>(base_);
    root_ = dir_->path();
    write("旅行/Cat 1.jpg", 10, 1700000000);
    write("旅行/dog.png", 20, 1700000100);
    write("cats/a.jpg", 0, 1600000000);
    config_.scan_dirs = {root_};
    config_.scan_dirs_raw = {root_};
    indexer_ = std::make_unique<FileIndexer>(config_);
    indexer_->initial_scan();
    service_ =
        std::make_unique<ServiceView>(ServiceView{config_, *indexer_, resource_dir_, sessions_, throttle_, envelopes_});
  }
  // Also runs when SetUp skipped before making a directory; resetting the empty pointer then does
  // nothing.
  void TearDown() override { dir_.reset(); }

  void write(const std::string& rel, size_t bytes, time_t mtime) {
    std::string path = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, before the times are set; a
    // later write would move the modification time again.
    std::ofstream(path) << std::string(bytes, 'x');
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  // The HTTP status is expected to be ok even for refusals and failures, whose code is inside the
  // JSON.
  json call(QueryParams query) {
    Request request{http::verb::get, "/api/search", 11};
    RequestContext ctx{request, *service_, session_, "/api/search", std::move(query), {}};
    Response response = api_search(ctx);
    const auto& answer = std::get<StringResponse>(response);
    EXPECT_EQ(answer.result(), http::status::ok);
    return json::parse(answer.body());
  }

  static std::vector<std::string> names(const json& data) {
    std::vector<std::string> out;
    for (const auto& r : data["results"]) out.push_back(r["filename"]);
    return out;
  }

  std::string base_ = "/tmp";
  std::unique_ptr<::ql::testing::TempDir> dir_;
  std::string root_;
  AppConfig config_;
  std::unique_ptr<FileIndexer> indexer_;
  std::string resource_dir_;
  SessionCookies sessions_{draw_session_key(), boot_clock()};
  LoginThrottle throttle_{boot_clock()};
  ConfigEnvelopes envelopes_{config_};
  // Declared after the objects it is built from, so it is destroyed before them.
  std::unique_ptr<ServiceView> service_;
  Session session_;
};

TEST_F(ApiSearchTest, ListsEverythingNewestFirstWithoutParameters) {
  json answer = call({});
  EXPECT_EQ(answer["code"], 200);
  EXPECT_EQ(answer["message"], "搜索成功");
  const json& data = answer["data"];
  EXPECT_EQ(data["q"], "");
  EXPECT_EQ(data["total"], 3);
  EXPECT_EQ(names(data), (std::vector<std::string>{"dog.png", "Cat 1.jpg", "a.jpg"}));
  EXPECT_EQ(data["page"], 1);
  EXPECT_EQ(data["page_size"], 20);
  EXPECT_EQ(data["total_pages"], 1);
  EXPECT_EQ(data["pages"], json::array({1}));
  EXPECT_EQ(data["filters"], json::parse(R"({"fmt_vals":[],"date_start":"","date_end":"","size_min":"",
                                              "size_max":"","size_unit":"mb"})"));
  // The path is percent-encoded as UTF-8 bytes, with the space as %20 and the slashes between its
  // parts kept.
  EXPECT_EQ(data["results"][1]["url"], "/image/0/%E6%97%85%E8%A1%8C/Cat%201.jpg");
}

TEST_F(ApiSearchTest, QueryFiltersAndScores) {
  // The wide space U+3000 and the plain one are trimmed and case is ignored; a.jpg matches through
  // its directory, cats.
  json data = call({{"q", "\u3000CAT "}})["data"];
  EXPECT_EQ(data["q"], "CAT");
  EXPECT_EQ(names(data), (std::vector<std::string>{"Cat 1.jpg", "a.jpg"}));
  data = call({{"fmt", "PNG"}, {"fmt", "bmp"}})["data"];
  EXPECT_EQ(names(data), std::vector<std::string>{"dog.png"});
  data = call({{"fmt", "bmp"}})["data"];
  EXPECT_EQ(data["total"], 3) << "a format that is not configured filters nothing";
  // As bytes, 15 would let the 20-byte dog.png through; as megabytes it excludes every file.
  data = call({{"size_min", "15"}, {"size_unit", "B"}})["data"];
  EXPECT_EQ(data["total"], 0) << "an unknown unit counts as MB";
  // 0.01 KB is about 10 bytes, which admits the files of 10 and 0 bytes but not the one of 20.
  data = call({{"size_max", "0.01"}, {"size_unit", "KB"}})["data"];
  EXPECT_EQ(names(data), (std::vector<std::string>{"Cat 1.jpg", "a.jpg"}));
}

std::string local_date(time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

TEST_F(ApiSearchTest, DateRangeCoversWholeLocalDays) {
  std::string day = local_date(1700000000);
  json data = call({{"date_start", day}, {"date_end", " " + day + " "}})["data"];
  std::vector<std::string> expected{"Cat 1.jpg"};
  // The two files are 100 seconds apart, so local midnight may fall between them in some time
  // zone.
  if (local_date(1700000100) == day) expected.insert(expected.begin(), "dog.png");
  EXPECT_EQ(names(data), expected) << day;
  // The range starts a day after it ends, so it is empty, yet one page is still reported.
  data = call({{"date_start", local_date(1700000000 + 86400)}, {"date_end", day}})["data"];
  EXPECT_EQ(data["total"], 0);
  EXPECT_EQ(data["total_pages"], 1);
  EXPECT_EQ(data["pages"], json::array({1}));
  data = call({{"date_start", day}})["data"];
  EXPECT_EQ(data["total"], 3) << "a single date sets no time filter";
  EXPECT_EQ(data["filters"]["date_start"], day);
}

TEST_F(ApiSearchTest, PagesOutsideTheResults) {
  json data = call({{"page", "0"}})["data"];
  EXPECT_EQ(data["total"], 3);
  EXPECT_EQ(data["results"], json::array());
  EXPECT_EQ(data["page"], 0);
  EXPECT_EQ(data["pages"], json::array({1}));
  // 1e20 is beyond any 64-bit integer, so the echoed page is compared as a double.
  data = call({{"page", " 100000000000000000000 "}})["data"];
  EXPECT_EQ(data["total"], 3);
  EXPECT_EQ(data["results"], json::array());
  EXPECT_EQ(data["pages"], json::array());
  EXPECT_EQ(data["page"].get<double>(), 1e20);
}

TEST_F(ApiSearchTest, FailuresAnswerInTheEnvelope) {
  // An empty page is a failure and does not fall back to the 1 that a missing one gets.
  for (const char* page : {"2.5", ""}) {
    json answer = call({{"page", page}});
    EXPECT_EQ(answer["code"], 500) << page;
    EXPECT_EQ(answer["data"], json::object()) << page;
    EXPECT_EQ(answer["message"].get<std::string>().rfind("搜索失败: ", 0), 0u) << page;
  }
  config_.page_size = 0;
  json answer = call({});
  EXPECT_EQ(answer["code"], 500);
  EXPECT_EQ(answer["message"], "搜索失败: division by zero");
}

TEST_F(ApiSearchTest, GuardRefusesBeforeReadingParameters) {
  config_.auth_enabled = true;
  // This page alone would give 500, so 401 shows that the guard ran first.
  json answer = call({{"page", "2.5"}});
  EXPECT_EQ(answer["code"], 401);
  EXPECT_EQ(answer["message"], "未授权访问");
  session_.set_authed();
  EXPECT_EQ(call({})["code"], 200);
}

// tmpfs keeps the times that ext4 clamps, such as `touch -d @10000000000000000`.
class ApiSearchOddTimesTest : public ApiSearchTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which creates the temporary directory there.
    base_ = "/dev/shm";
    if (!is_directory(base_)) GTEST_SKIP() << "no tmpfs at " << base_;
    ApiSearchTest::SetUp();
  }
  void add(const std::string& rel, time_t mtime) {
    write(rel, 1, mtime);
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/" + rel).c_str(), &st), 0);
    if (st.st_mtim.tv_sec != mtime) GTEST_SKIP() << base_ << " does not keep the time " << mtime;
    // The scan in SetUp ran before this file existed, so it is added to the index by hand.
    indexer_->upsert_file(root_ + "/" + rel);
  }
};

TEST_F(ApiSearchOddTimesTest, FilesDatedBeyondLocalTimeAreListedAndSorted) {
  add("future.jpg", 10000000000000000);
  add("past.jpg", -10000000000000000);
  // Each name contains a dot, so the second query finds the same five files by way of a search
  // term.
  for (const QueryParams& query : {QueryParams{}, QueryParams{{"q", "."}}}) {
    json answer = call(query);
    ASSERT_EQ(answer["code"], 200) << answer["message"];
    const json& data = answer["data"];
    EXPECT_EQ(names(data),
              (std::vector<std::string>{"future.jpg", "dog.png", "Cat 1.jpg", "a.jpg", "past.jpg"}));
    const json& future = data["results"][0];
    EXPECT_EQ(future["modify_time"], 1e16);
    EXPECT_EQ(future["mtime"], "");
    EXPECT_EQ(data["results"][4]["mtime"], "");
    EXPECT_EQ(data["results"][1]["mtime"], fmt_time(1700000100));
  }
  // Cat 1.jpg and dog.png count; a.jpg and past.jpg lie before the range and future.jpg after the
  // year 9999.
  std::string day = local_date(1700000000);
  EXPECT_EQ(call({{"date_start", day}, {"date_end", "9999-12-31"}})["data"]["total"], 2)
      << "a time filter leaves out what lies beyond its last day";
}

}  // namespace
}  // namespace ql::web
