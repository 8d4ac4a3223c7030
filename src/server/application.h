#pragma once
// What the servers ask of the application behind them. The servers know
// requests, connections and bytes; what a request means is the application's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
};

}  // namespace ql::server
