/*
 * Checks that decoding undoes encoding and that malformed text is refused.
 */
#include "util/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << i;
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64url_decode("QQ"), "A");
  // QR sets a spare bit after the one byte that QQ gives.
  for (const char* text : {"QR", "Q", "QQ=", "Q+Q/"}) EXPECT_FALSE(base64url_decode(text)) << text;
}

}  // namespace
}  // namespace ql
