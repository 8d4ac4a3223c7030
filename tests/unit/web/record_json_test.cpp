/*
 * Checks how a file record becomes JSON and how its paths become URLs. The tests start from one
 * record whose path holds Chinese characters and a space, so the image and thumbnail URLs show the
 * percent-encoding at work.
 */
#include "web/record_json.h"

#include <gtest/gtest.h>

#include <string>

namespace ql::web {
namespace {

using nlohmann::json;

// A record whose names need encoding in its URLs.
FileMeta::Fields seaside_photo() {
  // Size and times are not set here; a test that checks them fills them in before calling
  // FileMeta::make.
  FileMeta::Fields f;
  f.abs_path = "/lib/旅行/海边 1.jpg";
  f.filename = "海边 1.jpg";
  f.dirname = "旅行";
  f.rel_path = "旅行/海边 1.jpg";
  f.file_format = "jpg";
  f.root_index = 0;
  return f;
}

TEST(FileMetaJsonTest, ThirteenKeysInRecordOrder) {
  FileMeta::Fields f = seaside_photo();
  f.size = 524288;
  f.modify_time = 1700000000.5;
  auto j = file_meta_json(*FileMeta::make(f));
  json::array_t keys;
  // Collects the keys into an array because order counts when arrays are compared, so a key that
  // moves fails the test as surely as a missing one.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(json(keys), json::parse(R"(["abs_path","filename","dirname","size","file_format","file_size_mb",
      "modify_time","ctime","mtime","url","thumb_url","root_index","rel_path"])"));
  // 524288 bytes divided by 1048576 is exactly 0.5, so plain equality is enough.
  EXPECT_EQ(j["file_size_mb"], 0.5);
  EXPECT_EQ(j["size"], 524288);
  EXPECT_EQ(j["thumb_url"], "/thumb/0/%E6%97%85%E8%A1%8C/%E6%B5%B7%E8%BE%B9%201.jpg");
  // A negative root_index is written as null, not as a number.
  f.root_index = -1;
  EXPECT_TRUE(file_meta_json(*FileMeta::make(f))["root_index"].is_null());
}

// Encoding works on bytes, not characters: one Chinese character becomes three escapes, and bytes
// that are not valid UTF-8 are escaped like any other. The slash stays because it separates path
// segments, and '%' itself becomes %25, so encoding a path twice would change it.
TEST(EncodeUrlPath, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b-c._~Z9.jpg", "a/b-c._~Z9.jpg"},
      {"a b.jpg", "a%20b.jpg"},
      {"dir\\x.png", "dir%5Cx.png"},
      {"100%+&?#=.gif", "100%25%2B%26%3F%23%3D.gif"},
      {"旅行", "%E6%97%85%E8%A1%8C"},
      {std::string("bad\xff\xfe.jpg"), "bad%FF%FE.jpg"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_url_path(c.in), c.out) << c.in;
}

TEST(FileMeta, UrlsOfTheChineseExample) {
  FileMetaPtr meta = FileMeta::make(seaside_photo());
  EXPECT_EQ(image_url(*meta), "/image/0/%E6%97%85%E8%A1%8C/%E6%B5%B7%E8%BE%B9%201.jpg");
  EXPECT_EQ(thumb_url(*meta), "/thumb/0/%E6%97%85%E8%A1%8C/%E6%B5%B7%E8%BE%B9%201.jpg");
}

}  // namespace
}  // namespace ql::web
