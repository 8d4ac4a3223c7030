// Cookie verification: a Cookie header as a browser might send it, and signed
// entries of any shape (as if the key had signed them), read back into a session.
#include "web/session_cookie.h"

#include "fuzz_support.h"

namespace {

using namespace std::chrono_literals;

// Fixed, so that a seed signed with this key and time reaches past the signature.
const ql::web::SessionKey kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

class FixedClock : public ql::Clock {
 public:
  std::chrono::milliseconds now() const override { return 1'000'000s; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ql::fuzz::check;
  static const FixedClock clock;
  static ql::web::SessionCookies sessions(kKey, clock);
  std::string_view text = ql::fuzz::as_text(data, size);

  ql::web::Session from_header = sessions.read(text);
  check(!from_header.changed(), "a read session is unchanged");
  auto entries = ql::web::verify_session_value(kKey, text);

  std::string signed_value = ql::web::sign_session_value(kKey, text);
  check(ql::web::verify_session_value(kKey, signed_value) == text, "signed entries verify as they were");
  ql::web::Session session = sessions.read(std::string(ql::web::kSessionCookieName) + "=" + signed_value);
  if (!session.authed()) return 0;
  check(session.id().size() == 22, "a session id is 22 characters");
  check(session.issued() <= 1'000'000, "no session comes from the future");
  std::string set_cookie = sessions.set_cookie(session);
  ql::web::Session again = sessions.read(set_cookie.substr(0, set_cookie.find(';')));
  check(again.authed() && again.id() == session.id() && again.issued() == session.issued(),
        "a session written back reads the same");
  return 0;
}
