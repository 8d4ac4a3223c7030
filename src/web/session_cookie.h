#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/resources.h"
#include "platform/thread_safety.h"
#include "web/request_context.h"

namespace ql::web {

// The session travels in one cookie, signed so that a client can neither forge
// nor alter it: value = base64url(entries) "." base64url(HMAC-SHA256(key, entries)).
// A logged-in session's entries name a random session id and the session's issue
// time, so that it can end: after kSessionLifetime, or at logout, which revokes
// its id on the server so that copies of the cookie stop working too.
// 24 bytes: drawn from the secure random source at every start, held only in memory.
using SessionKey = std::array<unsigned char, 24>;

inline constexpr std::string_view kSessionCookieName = "ql_session";
// A forgotten or stolen cookie stops working after this, however often it is used.
inline constexpr std::chrono::seconds kSessionLifetime{30 * 24 * 60 * 60};
// Revoked sessions remembered at once (about 100 bytes each). Past this, the
// oldest one is forgotten and every session issued no later than it is refused:
// some browsers must log in again, but no revoked cookie ever works again.
inline constexpr size_t kMaxRevokedSessions = 10'000;

// Draws a new key; throws when the random source fails.
SessionKey draw_session_key();

// The codec: signs entries, and gives them back from a value whose signature holds.
std::string sign_session_value(const SessionKey& key, std::string_view entries);
std::optional<std::string> verify_session_value(const SessionKey& key, std::string_view value);

// The sessions of one run of the service. Thread-safe.
class SessionCookies {
 public:
  SessionCookies(const SessionKey& key, const Clock& clock) : key_(key), clock_(clock) {}

  // The session of a Cookie header value; a missing cookie, or one that fails
  // verification, is too old or was revoked, gives the empty session.
  Session read(std::string_view cookie_header) const;
  // The Set-Cookie value that stores the session (or clears the cookie when empty).
  // A newly logged-in session gets its id and issue time here.
  std::string set_cookie(const Session& session) const;
  // Ends a logged-in session for good; nothing for any other.
  void revoke(const Session& session);

 private:
  int64_t now_seconds() const;
  bool refused(int64_t issued, const std::string& id) const;

  const SessionKey key_;
  const Clock& clock_;
  mutable Mutex mutex_;
  std::set<std::pair<int64_t, std::string>> revoked_ GUARDED_BY(mutex_);  // (issued, id)
  std::optional<int64_t> refused_through_ GUARDED_BY(mutex_);             // see kMaxRevokedSessions
};

}  // namespace ql::web
