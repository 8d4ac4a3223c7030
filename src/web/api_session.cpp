#include "web/api_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>

#include "config/app_config.h"
#include "platform/console.h"
#include "web/envelope.h"
#include "web/form_fields.h"
#include "web/login_throttle.h"
#include "web/session_cookie.h"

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
  // Only the bytes the hash wrote are compared; both calls use SHA-256, so one length fits both.
  return CRYPTO_memcmp(given_digest.data(), expected_digest.data(), length) == 0;
}

// An address that guessed too often: HTTP 429 tells scripts, the envelope tells the page.
StringResponse too_many_attempts(const RequestContext& ctx, std::chrono::seconds wait) {
  std::string seconds = std::to_string(wait.count());
  notice_line("登录尝试过多，来源地址 " + ctx.peer_address + "，" + seconds + " 秒内不再受理");
  StringResponse res = api_response(ctx, 429, {}, "密码错误次数过多，请 " + seconds + " 秒后再试");
  res.result(http::status::too_many_requests);
  res.set(http::field::retry_after, seconds);
  return res;
}

}  // namespace

Response api_login(RequestContext& ctx) {
  try {
    const AppConfig& config = ctx.service.config;
    if (!config.auth_enabled) {
      ctx.session.set_authed();
      return api_response(ctx, 200, {}, "登录成功");
    }
    LoginThrottle& throttle = ctx.service.login_throttle;
    if (auto wait = throttle.admit(ctx.peer_address)) return too_many_attempts(ctx, *wait);
    std::string password = first_form_value(ctx.request, "password").value_or("");
    if (!same_password(password, config.access_password)) {
      // One line per failure, with the address, for log watchers; never the password.
      notice_line("密码错误，来源地址 " + ctx.peer_address);
      return api_response(ctx, 401, {}, "密码错误");
    }
    throttle.succeeded(ctx.peer_address);
    ctx.session.set_authed();
    return api_response(ctx, 200, {}, "登录成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "登录失败: " + describe_current_exception());
  }
}

Response login(RequestContext& ctx) { return api_login(ctx); }

Response api_logout(RequestContext& ctx) {
  try {
    // Ends the session on the server too, so that a copy of the cookie stops working.
    ctx.service.sessions.revoke(ctx.session);
    ctx.session.remove_authed();
    return api_response(ctx, 200, {}, "登出成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "登出失败: " + describe_current_exception());
  }
}

Response logout(RequestContext& ctx) { return api_logout(ctx); }

}  // namespace ql::web
