#include "web/api_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "config/app_config.h"
#include "web/envelope.h"
#include "web/form_fields.h"

namespace ql::web {
namespace {

// Compares digests rather than the texts, so the time taken tells nothing about
// the password, not even its length.
std::array<unsigned char, EVP_MAX_MD_SIZE> digest_of(const std::string& text, unsigned int& length) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

bool same_password(const std::string& given, const std::string& expected) {
  unsigned int length = 0;
  auto given_digest = digest_of(given, length);
  auto expected_digest = digest_of(expected, length);
  return CRYPTO_memcmp(given_digest.data(), expected_digest.data(), length) == 0;
}

}  // namespace

Response api_login(RequestContext& ctx) {
  try {
    const AppConfig& config = *ctx.service.APP_CFG;
    if (!config.auth_enabled) {
      ctx.session.set_authed();
      return api_response(ctx, 200, {}, "登录成功");
    }
    std::string password = first_form_value(ctx.request, "password").value_or("");
    if (!same_password(password, config.access_password)) return api_response(ctx, 401, {}, "密码错误");
    ctx.session.set_authed();
    return api_response(ctx, 200, {}, "登录成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "登录失败: " + describe_current_exception());
  }
}

Response login(RequestContext& ctx) { return api_login(ctx); }

Response api_logout(RequestContext& ctx) {
  try {
    ctx.session.remove_authed();
    return api_response(ctx, 200, {}, "登出成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "登出失败: " + describe_current_exception());
  }
}

Response logout(RequestContext& ctx) { return api_logout(ctx); }

}  // namespace ql::web
