/*
 * Keeps login state in a signed cookie; the server itself remembers just the sessions that were
 * ended early. Reading is a chain in which a failure at any step yields the empty session: find
 * the cookie, check its signature, parse the entries, then test age and revocation. Writing goes
 * the other way, from id and issue time to signed text. Reading and revoking share the revoked set
 * and its cut-off mark under one mutex.
 */
#include "web/session_cookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "util/base64url.h"

namespace ql::web {

namespace {

// 128 random bits: no one guesses another browser's id.
constexpr size_t kSessionIdBytes = 16;
// 16 bytes are 128 bits; at 6 bits a character that takes 21.3, so 22 characters.
constexpr size_t kSessionIdLength = 22;  // in base64url without padding

// The entries of a logged-in session; every other text is the empty session.
constexpr std::string_view kAuthedPrefix = "authed=1&sid=";
constexpr std::string_view kIssuedPrefix = "&iat=";

std::string mac_of(const SessionKey& key, std::string_view entries) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(entries.data());
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, entries.size(), mac, &length) ==
      nullptr)
    throw std::runtime_error("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(mac), length);
}

std::string random_bytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("安全随机数生成失败");
  return bytes;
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

struct SessionEntries {
  std::string id;
  int64_t issued = 0;
};

// Exactly "authed=1&sid=<22 base64url characters>&iat=<decimal seconds>".
std::optional<SessionEntries> parse_entries(std::string_view entries) {
  if (!entries.starts_with(kAuthedPrefix)) return std::nullopt;
  entries.remove_prefix(kAuthedPrefix.size());
  // substr() clamps, so a text that ends early shows up as a short id and the remove_prefix()
  // after the check cannot run past the end.
  std::string_view id = entries.substr(0, kSessionIdLength);
  if (id.size() != kSessionIdLength || !base64url_decode(id)) return std::nullopt;
  entries.remove_prefix(kSessionIdLength);
  if (!entries.starts_with(kIssuedPrefix)) return std::nullopt;
  entries.remove_prefix(kIssuedPrefix.size());
  SessionEntries parsed{std::string(id)};
  const char* end = entries.data() + entries.size();
  auto [ptr, ec] = std::from_chars(entries.data(), end, parsed.issued);
  // from_chars() accepts a minus sign and stops at the first non-digit, so "-5" and "12x" both
  // parse and need these tests.
  if (entries.empty() || ec != std::errc() || ptr != end || parsed.issued < 0) return std::nullopt;
  return parsed;
}

}  // namespace

SessionKey draw_session_key() {
  SessionKey key{};
  std::string bytes = random_bytes(key.size());
  std::copy(bytes.begin(), bytes.end(), key.begin());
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
  // Sizes are compared first because CRYPTO_memcmp() reads the same count from both sides; its
  // time does not depend on where they differ, so it does not tell how much of a guess was right.
  if (mac->size() != expected.size() || CRYPTO_memcmp(mac->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  return entries;
}

int64_t SessionCookies::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.now()).count();
}

bool SessionCookies::refused(int64_t issued, const std::string& id) const {
  // The lifetime is 2,592,000 seconds: a session exactly that old still passes, and one second
  // more is refused.
  int64_t now = now_seconds();
  // A session from the future was not issued by this clock.
  if (issued > now || now - issued > kSessionLifetime.count()) return true;
  MutexLock lock(mutex_);
  // The mark stands in for revoked sessions no longer listed and includes its own second: with a
  // mark of 500, sessions issued at 500 or earlier are refused.
  if (refused_through_ && issued <= *refused_through_) return true;
  return revoked_.contains({issued, id});
}

Session SessionCookies::read(std::string_view cookie_header) const {
  Session session;
  auto value = find_cookie(cookie_header);
  if (!value) return session;
  auto entries = verify_session_value(key_, *value);
  if (!entries) return session;
  auto parsed = parse_entries(*entries);
  if (parsed && !refused(parsed->issued, parsed->id)) session.load(std::move(parsed->id), parsed->issued);
  return session;
}

std::string SessionCookies::set_cookie(const Session& session) const {
  std::string attributes = "; HttpOnly; SameSite=Lax; Path=/";
  if (!session.authed()) return std::string(kSessionCookieName) + "=; Max-Age=0" + attributes;
  // An empty id means a login made during this request, which gets a fresh id and the current
  // time. An existing session keeps both, so writing its cookie again does not extend its life.
  std::string id = session.id().empty() ? base64url_encode(random_bytes(kSessionIdBytes)) : session.id();
  int64_t issued = session.id().empty() ? now_seconds() : session.issued();
  std::string entries = std::string(kAuthedPrefix) + id + std::string(kIssuedPrefix) + std::to_string(issued);
  return std::string(kSessionCookieName) + "=" + sign_session_value(key_, entries) + attributes;
}

void SessionCookies::revoke(const Session& session) {
  if (!session.authed() || session.id().empty()) return;
  int64_t oldest_alive = now_seconds() - kSessionLifetime.count();
  MutexLock lock(mutex_);
  // Sessions past their lifetime are refused anyway.
  while (!revoked_.empty() && revoked_.begin()->first < oldest_alive) revoked_.erase(revoked_.begin());
  revoked_.emplace(session.issued(), session.id());
  if (revoked_.size() <= kMaxRevokedSessions) return;
  int64_t oldest = revoked_.begin()->first;
  // A set over its cap gives up its oldest second as a whole. With the mark at 500 and an oldest
  // entry of 400, max() keeps 500, as moving back would let forgotten revoked sessions in again;
  // the loop then drops the entries the mark covers.
  refused_through_ = std::max(refused_through_.value_or(oldest), oldest);
  while (!revoked_.empty() && revoked_.begin()->first <= *refused_through_) revoked_.erase(revoked_.begin());
}

}  // namespace ql::web
