/*
 * Pins down how command-line tokens become a PartialConfig: each token is split into key and
 * value, and a field stays unset unless a token supplied its key. Unset matters because a later
 * merge can then tell a missing key from one with a bad value.
 */
#include <gtest/gtest.h>

#include "config/config_sources.h"

namespace ql {
namespace {

TEST(CliArgs, PrefixesAndKeyCase) {
  // One or two leading dashes are dropped, three are not. Without a key or an equals sign nothing
  // is set, while a known key with a bad number gives 9000. 70000 passes because no port range is
  // applied.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"PORT=81", 81},
      {"-PORT=81", 81},
      {"--PORT=81", 81},
      {"--port=81", 81},
      {"-Port=81", 81},
      {" port =81", 81},
      {"---PORT=81", std::nullopt},
      {"PORT", std::nullopt},
      {"--PORT", std::nullopt},
      {"=81", std::nullopt},
      {"--PORT=abc", 9000},
      {"PORT=", 9000},
      {"PORT=70000", 70000},
  };
  for (const auto& [token, port] : cases) EXPECT_EQ(parse_cli_args({token}).port, port) << token;
}

TEST(CliArgs, KeysAreUpperCasedTheUnicodeWay) {
  // U+017F (long s) upper-cases to S.
  EXPECT_EQ(parse_cli_args({"\u017fcan_dirs=/x"}).scan_dirs, std::vector<std::string>{"/x"});
  EXPECT_EQ(parse_cli_args({"page_size=3"}).page_size, 3);
}

TEST(CliArgs, ValueAfterFirstEqualsWithQuotesStripped) {
  // Blanks around the value go first, then the quotes; the second equals sign belongs to the
  // value.
  PartialConfig config = parse_cli_args({"ACCESS_PASSWORD=\"a=b\"", "project_name= 'x y' "});
  EXPECT_EQ(config.access_password, "a=b");
  EXPECT_EQ(config.project_name, "x y");
}

TEST(CliArgs, LaterTokensReplaceEarlierOnesWhateverTheirCase) {
  PartialConfig config = parse_cli_args({"PORT=81", "--port=82", "ignored", "WEIGHTS=a=1", "weights=b=2"});
  EXPECT_EQ(config.port, 82);
  // The later list replaces the earlier one whole, so a=1 is gone.
  EXPECT_EQ(config.weights, (std::map<std::string, int64_t>{{"b", 2}}));
}

TEST(CliArgs, UnknownKeysAndNoTokensSetNothing) {
  PartialConfig config = parse_cli_args({"FOO=1", "--verbose", "-h"});
  EXPECT_FALSE(config.port.has_value());
  EXPECT_FALSE(config.project_name.has_value());
  EXPECT_FALSE(config.thumbnail.has_value());
  EXPECT_FALSE(parse_cli_args({}).scan_dirs.has_value());
}

TEST(CliArgs, ThumbnailSwitch) {
  // An unrecognised word such as maybe switches thumbnails on; an empty value switches them off.
  const std::pair<std::string, bool> cases[] = {
      {"THUMBNAIL_ENABLED=maybe", true}, {"THUMBNAIL_ENABLED=", false}, {"thumbnail_enabled=Off", false}};
  for (const auto& [token, enabled] : cases) {
    PartialConfig config = parse_cli_args({token});
    ASSERT_TRUE(config.thumbnail.has_value()) << token;
    EXPECT_EQ(config.thumbnail->enabled, enabled) << token;
  }
}

}  // namespace
}  // namespace ql
