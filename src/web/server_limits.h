#pragma once
// Bounds shared by the pool server and the fallback server.
#include <chrono>
#include <cstdint>

namespace ql::web {

// A new connection that has not sent a whole request by then is a slow or silent client.
inline constexpr std::chrono::seconds kFirstRequestTimeout{30};
// A keep-alive connection may wait this long for its next request; idle ones hold no thread.
inline constexpr std::chrono::seconds kIdleTimeout{60};
// A client that takes none of the answer for this long is dropped (renewed at every write).
inline constexpr std::chrono::seconds kWriteStallTimeout{60};
// Request line and header fields: browsers' requests, cookie included, stay far below this.
inline constexpr uint32_t kHeaderLimit = 16 * 1024;
// Only the login form carries a body.
inline constexpr uint64_t kBodyLimit = 1024 * 1024;
// A failed accept (out of descriptors, say) is retried after this pause instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

}  // namespace ql::web
