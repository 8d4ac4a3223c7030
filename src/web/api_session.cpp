#include "web/api_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <chrono>
#include <stdexcept>
#include <string>

#include "config/app_config.h"
#include "platform/console.h"
#include "util/text.h"
#include "web/envelope.h"
#include "web/session_cookie.h"

namespace ql::web {

namespace {

// The value of a `key=value` or `key="value"` parameter of a header value such as
// Content-Type or Content-Disposition.
std::optional<std::string> header_parameter(std::string_view header, std::string_view key) {
  size_t pos = header.find(';');
  while (pos != std::string_view::npos) {
    size_t next = header.find(';', pos + 1);
    std::string_view part =
        trim_blanks(header.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim_blanks(part.substr(0, eq))) == key) {
      std::string_view value = trim_blanks(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    pos = next;
  }
  return std::nullopt;
}

// The name of a multipart part from its headers.
std::optional<std::string> part_name(std::string_view headers) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        ascii_lower(trim_blanks(line.substr(0, colon))) == "content-disposition")
      return header_parameter(line.substr(colon + 1), "name");
    pos = end + 2;
  }
  return std::nullopt;
}

std::optional<std::string> first_urlencoded_value(std::string_view body, std::string_view name) {
  if (!boost::urls::parse_query(body)) return std::nullopt;
  for (const auto& param : boost::urls::params_view(body, boost::urls::encoding_opts{true, false, false}))
    if (param.key == name) return param.value;
  return std::nullopt;
}

std::optional<std::string> first_multipart_value(std::string_view body, std::string_view boundary,
                                                 std::string_view name) {
  const std::string delimiter = "--" + std::string(boundary);
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    size_t headers_begin = body.find("\r\n", pos + delimiter.size());
    if (headers_begin == std::string_view::npos) return std::nullopt;
    headers_begin += 2;
    size_t headers_end = body.find("\r\n\r\n", headers_begin);
    if (headers_end == std::string_view::npos) return std::nullopt;
    size_t next = body.find("\r\n" + delimiter, headers_end + 4);
    if (next == std::string_view::npos) return std::nullopt;
    if (part_name(body.substr(headers_begin, headers_end - headers_begin)) == name)
      return std::string(body.substr(headers_end + 4, next - headers_end - 4));
    pos = next + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_form_value(const Request& request, std::string_view name) {
  std::string_view content_type = request[http::field::content_type];
  std::string media_type = ascii_lower(trim_blanks(content_type.substr(0, content_type.find(';'))));
  if (media_type == "application/x-www-form-urlencoded") return first_urlencoded_value(request.body(), name);
  if (media_type != "multipart/form-data") return std::nullopt;
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return first_multipart_value(request.body(), *boundary, name);
}

std::chrono::seconds LoginThrottle::lockout_for(int lockouts) {
  std::chrono::seconds lockout = kFirstLockout;
  for (int i = 1; i < lockouts && lockout < kMaxLockout; ++i) lockout *= 2;
  return std::min(lockout, kMaxLockout);
}

bool LoginThrottle::forgotten(const Record& record, Time now) const {
  return now >= record.locked_until && now - record.last_failure >= kForgetAfter;
}

LoginThrottle::Record& LoginThrottle::record_of(const std::string& address, Time now) {
  // The list is in order of last failure and every lockout ends within kForgetAfter
  // of it, so the forgotten records are a run at its front.
  while (!by_age_.empty() && forgotten(records_.at(by_age_.front()), now)) {
    records_.erase(by_age_.front());
    by_age_.pop_front();
  }
  auto found = records_.find(address);
  if (found != records_.end()) {
    by_age_.splice(by_age_.end(), by_age_, found->second.age);
    return found->second;
  }
  if (records_.size() >= kMaxTrackedAddresses) {
    records_.erase(by_age_.front());
    by_age_.pop_front();
  }
  by_age_.push_back(address);
  Record& record = records_[address];
  record.age = std::prev(by_age_.end());
  return record;
}

void LoginThrottle::count_failure(Record& record, Time now) {
  record.last_failure = now;
  if (record.lockouts > 0) {
    record.locked_until = now + lockout_for(++record.lockouts);
    return;
  }
  std::erase_if(record.failures, [&](Time t) { return now - t >= kFailureWindow; });
  record.failures.push_back(now);
  if (record.failures.size() < static_cast<size_t>(kFailuresBeforeLockout)) return;
  record.failures.clear();
  record.lockouts = 1;
  record.locked_until = now + lockout_for(1);
}

std::optional<std::chrono::seconds> LoginThrottle::admit(const std::string& address) {
  Time now = clock_.now();
  MutexLock lock(mutex_);
  auto found = records_.find(address);
  if (found != records_.end() && now < found->second.locked_until) {
    // Whole seconds, rounded up: a client that waits this long is let in.
    return std::chrono::ceil<std::chrono::seconds>(found->second.locked_until - now);
  }
  count_failure(record_of(address, now), now);
  return std::nullopt;
}

void LoginThrottle::succeeded(const std::string& address) {
  MutexLock lock(mutex_);
  auto found = records_.find(address);
  if (found == records_.end()) return;
  by_age_.erase(found->second.age);
  records_.erase(found);
}

size_t LoginThrottle::tracked_addresses() const {
  MutexLock lock(mutex_);
  return records_.size();
}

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
