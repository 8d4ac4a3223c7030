#pragma once
// What both servers share about a connection: its bounds, how a request that
// could not be read is refused, and who is on the other end. How its answers
// leave is the answer sender's.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "server/message.h"

namespace ql::server {

// A new connection that has not sent a whole request by then is a slow or silent client.
inline constexpr std::chrono::seconds kFirstRequestTimeout{30};
// A keep-alive connection may wait this long for its next request; idle ones hold no thread.
inline constexpr std::chrono::seconds kIdleTimeout{60};
// Request line and header fields: browsers' requests, cookie included, stay far below this.
inline constexpr uint32_t kHeaderLimit = 16 * 1024;
// Until the header is in: no route reads more (the login form is a few KB). Each
// route's own limit is applied then, before any body is read.
inline constexpr uint64_t kBodyLimit = 16 * 1024;
// A failed accept (out of descriptors, say) is retried after this pause instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

// The fallback server's only thread serves everyone: a request must arrive whole
// within this (a browser sends it in one go), so a silent client holds it briefly.
inline constexpr std::chrono::seconds kFallbackRequestDeadline{5};

// Decoding is CPU work: more threads than cores would only hold more images in memory.
inline constexpr unsigned kSlowWorkersPerCore = 1;
// A page of the grid asks for a few dozen thumbnails at once; a longer queue only
// makes the last ones wait longer than a retry would.
inline constexpr std::size_t kSlowQueuePerWorker = 16;
// A request that finds the queue full waits this long for room, so that a burst
// passes, and is then refused with 503.
inline constexpr std::chrono::seconds kSlowQueueWait{5};
// Slow requests deferred at once, waiting without a worker for what others hold
// (decode memory, one budget for the process however many workers there are).
// Each holds its connection's few kilobytes and is tried again whenever room
// comes for it; beyond this a request is refused with 503, as from a full queue.
// Ample for a few viewers' pages of large pictures, six connections each.
inline constexpr std::size_t kMaxDeferredSlowWork = 256;
// What the 503 asks the client to wait: about the time a full queue takes to drain.
inline constexpr std::chrono::seconds kRetryAfter{2};

// At the cap, this many idle connections give way at once: a flood of silent
// connections arrives many at a time, and making room for several per round keeps
// the kernel's backlog, where a real client waits its turn, moving.
inline constexpr std::size_t kEvictionBatch = 32;

// Descriptors kept out of the connections' share: standard streams, the
// listener, the event loop's own, files kept open, and a margin.
inline constexpr std::uint64_t kBaseDescriptorReserve = 32;
// Per slow worker: the image being decoded, the decoder's own handle on it, a margin.
inline constexpr std::uint64_t kDescriptorsPerSlowWorker = 4;
// Per connection: its socket and the file it may be sending.
inline constexpr std::uint64_t kDescriptorsPerConnection = 2;

// The refusal for a request that failed to parse: 431 for an oversized header,
// 413 for an oversized body, 400 for a malformed request; nothing when the
// connection just ended or timed out (then it is closed without an answer).
std::optional<http::status> refusal_status(const boost::beast::error_code& ec);

// A refusal answer that closes the connection.
StringResponse refusal_response(http::status status);

// The client's IP address as text; empty when the connection is already gone.
std::string peer_address(const boost::asio::ip::tcp::socket& socket);

}  // namespace ql::server
