/*
 * Pins down how the bytes of an INI file become a PartialConfig. Each test writes its text into a
 * temporary file, parses it and looks at which fields are set and to what. Three outcomes are kept
 * apart: a field left unset, a field set to a fallback because its value was bad, and an exception
 * for a file that cannot be read as text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "config/config_sources.h"
#include "support/temp_dir.h"

namespace ql {
namespace {

using testing::TempDir;

class IniFileTest : public ::testing::Test {
 protected:
  // Each call overwrites the same config.ini, so several calls in one test do not see each other's
  // lines.
  PartialConfig parse(const std::string& bytes) {
    return parse_ini_file(dir_.write_file("config.ini", bytes));
  }
  TempDir dir_;
};

TEST_F(IniFileTest, PortFallsBackTo8080WhenTheValueIsNotANumber) {
  // A # after the value is not a comment, so "81 # web port" is no number. The twenty-digit value
  // does not fit 64 bits and falls back as well, while 70000 is kept.
  const std::pair<std::string, int64_t> cases[] = {
      {"PORT=abc", 8080},    {"PORT=", 8080},     {"PORT=81 # web port", 8080},        {"PORT=-1", 8080},
      {"PORT=70000", 70000}, {"PORT= '81' ", 81}, {"PORT=99999999999999999999", 8080},
  };
  for (const auto& [line, port] : cases) EXPECT_EQ(parse(line + "\n").port, port) << line;
}

TEST_F(IniFileTest, NumberKeysFallBackToTheirDefaults) {
  // Only plain digits count here: a fraction and even a leading plus sign lead to the default, so
  // +3 gives 20 and not 3.
  PartialConfig config = parse("MAX_FILE_SIZE_MB=big\nMAX_MEMORY_USAGE_MB=1.5\nPAGE_SIZE=+3\n");
  EXPECT_EQ(config.max_file_size_mb, 50);
  EXPECT_EQ(config.max_memory_usage_mb, 0);
  EXPECT_EQ(config.page_size, 20);
}

TEST_F(IniFileTest, KeysAreCaseSensitive) {
  PartialConfig config = parse("port=81\nPort=82\nPROJECT_NAME=Lib\n");
  EXPECT_FALSE(config.port.has_value());
  EXPECT_EQ(config.project_name, "Lib");
}

TEST_F(IniFileTest, ByteOrderMarkHidesTheFirstKey) {
  // The three mark bytes become part of the first key, which then matches no known name; the
  // second line is unaffected.
  PartialConfig config = parse("\xEF\xBB\xBFPORT=81\nPAGE_SIZE=5\n");
  EXPECT_FALSE(config.port.has_value());
  EXPECT_EQ(config.page_size, 5);
}

TEST_F(IniFileTest, LinesEndAtLfCrLfOrCr) {
  // The lone carriage return after PAGE_SIZE=5 must end that line, or PROJECT_NAME would become
  // part of its value.
  PartialConfig config = parse("PORT=81\r\nPAGE_SIZE=5\rPROJECT_NAME=X\nMAX_FILE_SIZE_MB=7\r");
  EXPECT_EQ(config.port, 81);
  EXPECT_EQ(config.page_size, 5);
  EXPECT_EQ(config.project_name, "X");
  EXPECT_EQ(config.max_file_size_mb, 7);
}

TEST_F(IniFileTest, CommentsSectionsAndLinesWithoutEqualsAreSkipped) {
  PartialConfig config =
      parse("# PORT=1\n ; PAGE_SIZE=2\n[server]\nPROJECT_NAME\n  PORT = 81  \nACCESS_PASSWORD=a#b;c=d\n");
  EXPECT_EQ(config.port, 81);
  EXPECT_FALSE(config.page_size.has_value());
  EXPECT_FALSE(config.project_name.has_value());
  EXPECT_EQ(config.access_password, "a#b;c=d");
}

TEST_F(IniFileTest, LaterLinesReplaceEarlierOnes) {
  PartialConfig config = parse("PORT=81\nPORT=abc\nPAGE_SIZE=1\nPAGE_SIZE=2\n");
  // The later bad value wins with its fallback; the valid 81 before it is not kept.
  EXPECT_EQ(config.port, 8080);
  EXPECT_EQ(config.page_size, 2);
}

TEST_F(IniFileTest, ValuesLoseQuotesButKeepInnerOnes) {
  // Nested quotes of both kinds are removed from the project name, but blanks inside the quotes
  // survive in the password.
  PartialConfig config = parse("PROJECT_NAME=\"'My Photos'\"\nACCESS_PASSWORD=' secret '\n");
  EXPECT_EQ(config.project_name, "My Photos");
  EXPECT_EQ(config.access_password, " secret ");
}

TEST_F(IniFileTest, ListsAndThumbnailEntries) {
  PartialConfig config = parse("IMAGE_FORMATS=JPG, .Png,,\u00c9X\nSCAN_DIRS=\nTHUMBNAIL_WIDTH=-5\n");
  // Entries are lower-cased beyond ASCII too, the empty one between the commas is dropped, and a
  // leading dot stays.
  EXPECT_EQ(config.image_formats, (std::vector<std::string>{"jpg", ".png", "\u00e9x"}));
  // An empty value gives a list that is set but empty, which differs from a missing key.
  EXPECT_EQ(config.scan_dirs, std::vector<std::string>{});
  ASSERT_TRUE(config.thumbnail.has_value());
  EXPECT_EQ(config.thumbnail->width, -5);
  EXPECT_FALSE(config.thumbnail->height.has_value());
  EXPECT_FALSE(config.thumbnail->enabled.has_value());
}

TEST_F(IniFileTest, BadThumbnailSizeAloneGivesNoThumbnailRecord) {
  // Unlike the number keys above, a bad size or weight has no fallback at this stage and leaves
  // its field unset.
  EXPECT_FALSE(parse("THUMBNAIL_WIDTH=abc\nTHUMBNAIL_HEIGHT=\n").thumbnail.has_value());
  EXPECT_FALSE(parse("WEIGHTS=abc\n").weights.has_value());
}

TEST_F(IniFileTest, MissingFileIsEmpty) {
  PartialConfig config = parse_ini_file(dir_ / "absent.ini");
  EXPECT_FALSE(config.port.has_value());
  EXPECT_FALSE(config.scan_dirs.has_value());
}

TEST_F(IniFileTest, UnreadableFilesThrow) {
  dir_.make_dir("dir.ini");
  EXPECT_THROW(parse_ini_file(dir_ / "dir.ini"), std::runtime_error);
  // Bytes that are not valid UTF-8 reject the whole file, including the good PORT line before
  // them.
  EXPECT_THROW(parse("PORT=81\nPROJECT_NAME=\xff\xfe\n"), std::runtime_error);
  EXPECT_THROW(parse("PROJECT_NAME=\xed\xa0\x80\n"), std::runtime_error);  // an encoded surrogate
}

TEST_F(IniFileTest, FileWithoutReadPermissionThrows) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  std::string file = dir_.write_file("locked.ini", "PORT=81\n");
  // TempDir can still delete the file, since removal needs rights on the directory and not on the
  // file.
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_THROW(parse_ini_file(file), std::runtime_error);
}

}  // namespace
}  // namespace ql
