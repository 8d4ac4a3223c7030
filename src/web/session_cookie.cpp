#include "web/session_cookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "web/base64url.h"

namespace ql::web {
namespace {

// The only entry the service keeps; an empty text is the empty session.
constexpr std::string_view kAuthedEntries = "authed=1";

std::string mac_of(const SessionKey& key, std::string_view entries) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(entries.data());
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, entries.size(), mac, &length) ==
      nullptr)
    throw std::runtime_error("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(mac), length);
}

// The value of the first cookie with our name in a Cookie header.
std::optional<std::string_view> find_cookie(std::string_view header) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == kSessionCookieName) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace

SessionKey draw_session_key() {
  SessionKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    throw std::runtime_error("安全随机数生成失败");
  return key;
}

std::string sign_session_value(const SessionKey& key, std::string_view entries) {
  return base64url_encode(entries) + "." + base64url_encode(mac_of(key, entries));
}

std::optional<std::string> verify_session_value(const SessionKey& key, std::string_view value) {
  size_t dot = value.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto entries = base64url_decode(value.substr(0, dot));
  auto mac = base64url_decode(value.substr(dot + 1));
  if (!entries || !mac) return std::nullopt;
  std::string expected = mac_of(key, *entries);
  if (mac->size() != expected.size() || CRYPTO_memcmp(mac->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  return entries;
}

Session read_session(const SessionKey& key, std::string_view cookie_header) {
  Session session;
  auto value = find_cookie(cookie_header);
  if (!value) return session;
  auto entries = verify_session_value(key, *value);
  session.load(entries && *entries == kAuthedEntries);
  return session;
}

std::string session_set_cookie(const SessionKey& key, const Session& session) {
  std::string attributes = "; HttpOnly; SameSite=Lax; Path=/";
  if (!session.authed()) return std::string(kSessionCookieName) + "=; Max-Age=0" + attributes;
  return std::string(kSessionCookieName) + "=" + sign_session_value(key, kAuthedEntries) + attributes;
}

}  // namespace ql::web
