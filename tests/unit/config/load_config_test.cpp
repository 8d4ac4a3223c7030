/*
 * Checks how defaults, an internal file, the command line and an external file merge into one
 * AppConfig, with later sources in that order winning. Most tests go through load(), which writes
 * the given texts to files and passes on only the paths of those that should exist. The rest cover
 * what follows the merge: scan directories are resolved to real paths, duplicates are dropped, and
 * unusable entries make loading fail with one message that names them.
 */
#include "config/load_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "config/config_sources.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ql {
namespace {

using testing::ScopedCwd;
using testing::TempDir;
using Weights = std::map<std::string, int64_t>;
using Dirs = std::vector<std::string>;

class LoadConfigTest : public ::testing::Test {
 protected:
  // Loads with the given file contents; an absent text means that file does not exist.
  AppConfig load(const std::optional<std::string>& internal, const std::vector<std::string>& cli,
                 const std::optional<std::string>& external = std::nullopt) {
    // A path stays unset when its text is absent, even if an earlier load() in the same test left
    // that file on disk.
    std::optional<std::string> internal_path, external_path;
    if (internal) internal_path = dir_.write_file("internal.ini", *internal);
    if (external) external_path = dir_.write_file("external.ini", *external);
    return load_config_from(internal_path, external_path, cli);
  }

  std::string message_of(const std::vector<std::string>& cli) {
    try {
      load(std::nullopt, cli);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Returned when loading succeeds, so a comparison with the expected message fails with a
    // readable text.
    return "(no failure)";
  }

  TempDir dir_;
};

TEST_F(LoadConfigTest, NothingConfiguredGivesTheDefaults) {
  // Without scan directories the current one is scanned, so the test moves into its own. The guard
  // is a local and dir_ a fixture member, so the old directory is restored before this one is
  // removed.
  ScopedCwd cwd(dir_.path());
  AppConfig config = load(std::nullopt, {});
  EXPECT_EQ(config.project_name, "青枫画廊");
  EXPECT_EQ(config.scan_dirs, Dirs{real_path(dir_.path())});
  EXPECT_TRUE(config.scan_dirs_raw.empty());
  EXPECT_EQ(config.image_formats, (Dirs{"jpg", "jpeg", "png", "gif", "webp"}));
  EXPECT_EQ(config.max_file_size_mb, 50);
  EXPECT_EQ(config.max_memory_usage_mb, 0);
  EXPECT_EQ(config.port, 9000);
  EXPECT_EQ(config.access_password, "");
  EXPECT_FALSE(config.auth_enabled);
  EXPECT_EQ(config.weights, (Weights{{"filename", 3}, {"dirname", 2}}));
  EXPECT_EQ(config.page_size, 20);
  EXPECT_EQ(config.thumbnail.width, 320);
  EXPECT_EQ(config.thumbnail.height, 320);
}

TEST_F(LoadConfigTest, ExternalFileBeatsCommandLineBeatsInternalFile) {
  EXPECT_EQ(load(std::nullopt, {"PORT=81"}, "PORT=82\n").port, 82);
  EXPECT_EQ(load("PORT=82\n", {"PORT=81"}).port, 81);
  EXPECT_EQ(load("PORT=82\n", {}, "PORT=83\n").port, 83);
  // Precedence works per key: neither stronger source names PORT, so the internal file's 82
  // remains.
  EXPECT_EQ(load("PORT=82\n", {"PAGE_SIZE=3"}, "PROJECT_NAME=x\n").port, 82);
  // A broken PORT in the external file still sets 8080 over the command line.
  EXPECT_EQ(load(std::nullopt, {"PORT=81"}, "PORT=abc\n").port, 8080);
}

TEST_F(LoadConfigTest, AllowedHostsComesFromEverySourceWithTheSamePrecedence) {
  EXPECT_TRUE(load(std::nullopt, {}).allowed_hosts.empty());
  // Host names are stored in lower case, whichever source they come from.
  EXPECT_EQ(load(std::nullopt, {"--allowed_hosts=Nas.Lan"}).allowed_hosts, Dirs{"nas.lan"});
  EXPECT_EQ(load("ALLOWED_HOSTS=a.lan\n", {"ALLOWED_HOSTS=b.lan"}).allowed_hosts, Dirs{"b.lan"});
  EXPECT_EQ(load(std::nullopt, {"ALLOWED_HOSTS=b.lan"}, "ALLOWED_HOSTS=*\n").allowed_hosts, Dirs{"*"});
  // A value with no host name in it falls back to the default: no further names.
  EXPECT_TRUE(
      load(std::nullopt, {"ALLOWED_HOSTS=b.lan"}, "ALLOWED_HOSTS=not a name\n").allowed_hosts.empty());
}

TEST_F(LoadConfigTest, OneFileReadAsBothInternalAndExternalBeatsTheCommandLine) {
  std::string shared = dir_.write_file("config.ini", "PORT=82\n");
  // The file counts as external as well, so its 82 is applied again after the command line's 81.
  EXPECT_EQ(load_config_from(shared, shared, {"PORT=81"}).port, 82);
}

TEST_F(LoadConfigTest, EmptyPasswordInTheExternalFileSwitchesAuthenticationOff) {
  // An empty password is a value and not a missing key, so it overrides secret; authentication
  // follows from the merged password.
  AppConfig config = load(std::nullopt, {"ACCESS_PASSWORD=secret"}, "ACCESS_PASSWORD=\n");
  EXPECT_EQ(config.access_password, "");
  EXPECT_FALSE(config.auth_enabled);
  EXPECT_TRUE(load(std::nullopt, {"ACCESS_PASSWORD=secret"}).auth_enabled);
}

TEST_F(LoadConfigTest, ThumbnailRecordIsReplacedWholeAndDefaultsPerEntry) {
  // The external record holds only a height and displaces the internal record, so the width is the
  // default 320 and not 200.
  AppConfig config = load("THUMBNAIL_WIDTH=200\nTHUMBNAIL_ENABLED=off\n", {}, "THUMBNAIL_HEIGHT=100\n");
  EXPECT_EQ(config.thumbnail.width, 320);
  EXPECT_EQ(config.thumbnail.height, 100);

  // A source whose only thumbnail key fails its rule leaves the earlier record in force.
  config = load("THUMBNAIL_WIDTH=200\n", {"THUMBNAIL_WIDTH=abc"});
  EXPECT_EQ(config.thumbnail.width, 200);
  EXPECT_EQ(config.thumbnail.height, 320);

  // Tokens from one source fill the same record: the switch and the width arrive together, and a
  // negative width is kept as given.
  config = load(std::nullopt, {"THUMBNAIL_ENABLED=", "THUMBNAIL_WIDTH=-5"});
  EXPECT_EQ(config.thumbnail.width, -5);
}

TEST_F(LoadConfigTest, WeightsAreReplacedWholeOrKeptWhenNoPairSurvives) {
  EXPECT_EQ(load(std::nullopt, {"WEIGHTS=filename=5"}).weights, (Weights{{"filename", 5}}));
  // Weight names keep their case, so Filename is stored as its own key, and the internal dirname=7
  // is gone because the map is replaced.
  EXPECT_EQ(load("WEIGHTS=dirname=7\n", {"WEIGHTS=Filename=5"}).weights, (Weights{{"Filename", 5}}));
  // The only pair has no number, so the command line sets no weights and the internal map stays;
  // in the next case the defaults stay for the same reason.
  EXPECT_EQ(load("WEIGHTS=dirname=7\n", {"WEIGHTS=filename=x"}).weights, (Weights{{"dirname", 7}}));
  EXPECT_EQ(load(std::nullopt, {"WEIGHTS=abc"}).weights, (Weights{{"filename", 3}, {"dirname", 2}}));
}

TEST_F(LoadConfigTest, EmptyImageFormatsAdmitNothing) {
  // An empty list is kept as set and does not bring back the default formats.
  EXPECT_TRUE(load(std::nullopt, {"IMAGE_FORMATS="}).image_formats.empty());
  EXPECT_EQ(load(std::nullopt, {"IMAGE_FORMATS=.JPG,Png"}).image_formats, (Dirs{".jpg", "png"}));
}

TEST_F(LoadConfigTest, ScanDirectoriesBecomeRealPathsWithoutDuplicates) {
  std::string a = dir_.make_dir("a");
  std::string b = dir_.make_dir("b");
  std::filesystem::create_directory_symlink(b, dir_ / "link-to-b");
  // Four spellings of two directories: a with and without a trailing slash, then b directly and
  // through a symbolic link. Only resolving the paths shows the duplicates.
  std::string raw = a + ", " + a + "/ ," + b + "," + dir_.path() + "/a/../link-to-b";
  AppConfig config = load(std::nullopt, {"SCAN_DIRS=" + raw});
  EXPECT_EQ(config.scan_dirs, (Dirs{real_path(a), real_path(b)}));
  // The raw list keeps all four entries as configured, with just the blanks around them trimmed.
  EXPECT_EQ(config.scan_dirs_raw, (Dirs{a, a + "/", b, dir_.path() + "/a/../link-to-b"}));
}

TEST_F(LoadConfigTest, RelativeAndHomeEntriesAreResolved) {
  std::string home = dir_.make_dir("home");
  std::string pictures = dir_.make_dir("home/pictures");
  std::string work = dir_.make_dir("work");
  dir_.make_dir("work/sub");
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ScopedCwd cwd(work);
  // ~/pictures and ~ depend on HOME and the other two on the working directory, so both are set up
  // before loading. ./sub/.. comes out as work itself.
  AppConfig config = load(std::nullopt, {"SCAN_DIRS=~/pictures,sub,./sub/..,~"});
  ::setenv("HOME", old_home.c_str(), 1);
  EXPECT_EQ(config.scan_dirs,
            (Dirs{real_path(pictures), real_path(work + "/sub"), real_path(work), real_path(home)}));
}

TEST_F(LoadConfigTest, EveryRejectedEntryIsListedInConfiguredOrder) {
  std::string a = dir_.make_dir("a");
  dir_.write_file("file", "x");
  // The two links point at each other, so resolving either one never reaches a directory.
  std::filesystem::create_symlink(dir_ / "loop1", dir_ / "loop2");
  std::filesystem::create_symlink(dir_ / "loop2", dir_ / "loop1");
  std::string missing = dir_ / "missing";
  // The slash operator binds tighter than plus, so each path is built before it is joined to the
  // text. The message leaves out the valid entry a and lists missing twice, because rejected
  // entries are not reduced to distinct ones.
  std::string expected = "配置的扫描目录不可访问: ['" + missing + "', '~no_such_user_ql/b', '" +
                         dir_ / "file" + "', '" + missing + "', '" + dir_ / "loop1" + "']";
  EXPECT_EQ(message_of({"SCAN_DIRS=" + missing + "," + a + ",~no_such_user_ql/b," + dir_ / "file" + "," +
                        missing + "," + dir_ / "loop1"}),
            expected);
}

TEST_F(LoadConfigTest, EmptyScanDirsReplaceAnEarlierListAndScanTheCurrentDirectory) {
  std::string a = dir_.make_dir("a");
  ScopedCwd cwd(dir_.path());
  // Nothing at all, only separators and blanks, and an empty pair of quotes each count as an empty
  // list, which still displaces the directory from the internal file.
  for (std::string value : {"", " , ,", "\"\""}) {
    AppConfig config = load("SCAN_DIRS=" + a + "\n", {"SCAN_DIRS=" + value});
    EXPECT_EQ(config.scan_dirs, Dirs{real_path(dir_.path())}) << value;
    EXPECT_TRUE(config.scan_dirs_raw.empty()) << value;
  }
}

TEST_F(LoadConfigTest, UnreadableFileFailsLoading) {
  dir_.make_dir("dir.ini");
  EXPECT_THROW(load_config_from(std::nullopt, dir_ / "dir.ini", {}), std::runtime_error);
  // A lone 0x80 byte is not valid UTF-8, so the parser's exception must pass through the loader.
  EXPECT_THROW(load("PORT=\x80\n", {}), std::runtime_error);
}

TEST(ConfigLocations, ResourceAndRunDirectoriesSitBesideTheExecutable) {
  EXPECT_EQ(run_dir(), executable_dir());
  EXPECT_EQ(resource_dir(), real_path(executable_dir() + "/../share/quartzLens"));
  std::optional<std::string> internal = resolve_internal_ini_path();
  // Whether a config.ini is installed depends on the machine, so the test compares with the file
  // system instead of expecting one result.
  EXPECT_EQ(internal.has_value(), std::filesystem::exists(resource_dir() + "/config.ini"));
  if (internal) {
    EXPECT_EQ(*internal, resource_dir() + "/config.ini");
  }
}

}  // namespace
}  // namespace ql
