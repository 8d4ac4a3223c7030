#pragma once
// Bounds shared by the pool server and the fallback server.
#include <chrono>
#include <cstdint>

namespace ql::web {

// A new connection that has not sent a whole request by then is a slow or silent client.
inline constexpr std::chrono::seconds kFirstRequestTimeout{30};
// A keep-alive connection may wait this long for its next request; idle ones hold no thread.
inline constexpr std::chrono::seconds kIdleTimeout{60};
// No single piece of an answer may wait longer than this for the client to take it.
inline constexpr std::chrono::seconds kWriteStallTimeout{60};
// A client must take an answer at no less than this rate on average: a quarter of
// the slowest mobile links still in use, so only a client stalling on purpose is
// dropped, and a 10 MB photo may take at most about 40 minutes.
inline constexpr std::uint64_t kMinSendBytesPerSecond = 4 * 1024;
// Before the rate counts: connection set-up and TCP's slow start on a poor link.
inline constexpr std::chrono::seconds kSendGrace{20};
// Request line and header fields: browsers' requests, cookie included, stay far below this.
inline constexpr uint32_t kHeaderLimit = 16 * 1024;
// Only the login form carries a body.
inline constexpr uint64_t kBodyLimit = 1024 * 1024;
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
// What the 503 asks the client to wait: about the time a full queue takes to drain.
inline constexpr std::chrono::seconds kRetryAfter{2};

// At the cap, this many idle connections give way at once: a flood of silent
// connections arrives many at a time, and making room for several per round keeps
// the kernel's backlog, where a real client waits its turn, moving.
inline constexpr std::size_t kEvictionBatch = 32;

// Descriptors kept out of the connections' share: standard streams, the
// listener, the event loop's own, files kept open, and a margin.
inline constexpr std::uint64_t kBaseDescriptorReserve = 32;
// Per scan directory: its inotify instance and the directory a rescan has open.
inline constexpr std::uint64_t kDescriptorsPerScanDir = 2;
// Per slow worker: the image being decoded, the decoder's own handle on it, a margin.
inline constexpr std::uint64_t kDescriptorsPerSlowWorker = 4;
// Per connection: its socket and the file it may be sending.
inline constexpr std::uint64_t kDescriptorsPerConnection = 2;

// How fast a client must take an answer.
struct SendLimits {
  std::chrono::milliseconds grace = kSendGrace;
  std::uint64_t min_bytes_per_second = kMinSendBytesPerSecond;
  std::chrono::milliseconds stall = kWriteStallTimeout;
};

}  // namespace ql::web
