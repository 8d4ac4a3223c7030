#pragma once
// What the servers ask of the application behind them. The servers know
// requests, connections and bytes; what a request means is the application's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "server/answer.h"
#include "server/message.h"

namespace ql::server {

// Where an answer is made: on the network threads, or on the slow workers when
// it may take long (decoding), so that it never delays the other requests.
enum class Work { quick, slow };

// What the application made of a request from its header alone, before any
// body is read.
struct Admission {
  // Sent at once instead of an answer; the connection then closes.
  std::optional<StringResponse> refusal;
  // The most body the request may carry.
  std::uint64_t body_limit = 0;
  Work work = Work::quick;
  // The application's own note of where the request goes, handed back to answer().
  std::size_t route = 0;
  // Nothing when the target is not a valid URL.
  std::optional<DecodedTarget> target;
};

// How the wait of a deferred request ended: what it needed may have come free
// (it may be deferred again if another took it first), or waiting was given up
// (it is then answered without waiting).
enum class WaitEnd { ready, given_up };

// What a slow answer gives instead when it cannot be made yet, because what it
// needs (memory to decode in) is held by other requests: `wait` is handed a
// resume, which the application calls once, from any thread, when the request
// is worth answering again. Meanwhile the request holds no worker, and other
// slow requests pass it.
struct Deferral {
  std::function<void(std::function<void(WaitEnd)> resume)> wait;
};
using SlowAnswer = std::variant<Answer, Deferral>;

// Called from many threads at once.
class Application {
 public:
  virtual ~Application() = default;
  // Never throws.
  virtual Admission admit(const Request& header) = 0;
  // The answer to the whole request that `admission` let in, for a client at
  // `peer_address` (its IP address as text). A failure that escapes is logged
  // and closes the connection.
  virtual Answer answer(const Request& request, Admission&& admission, const std::string& peer_address,
                        KeepAlive keep_alive) = 0;
  // The same for a request of Work::slow on a slow worker, kept alive as asked,
  // which may be deferred instead while `may_defer` (not once a wait of its was
  // given up); after a deferral it is answered anew from the start. By default
  // it is answered at once.
  virtual SlowAnswer answer_slow(const Request& request, Admission&& admission,
                                 const std::string& peer_address, bool may_defer) {
    (void)may_defer;
    return answer(request, std::move(admission), peer_address, KeepAlive::as_requested);
  }
};

}  // namespace ql::server
