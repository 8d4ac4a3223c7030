#pragma once
// What the servers ask of a connected socket beyond reading and writing: whether
// its other end has gone, how it sends, and sending a file's bytes to it, inside
// the kernel or copied.
#include <cstddef>
#include <cstdint>

namespace ql {

// Whether the other end of the connected socket `fd` has closed or reset it,
// asked without waiting and without reading anything: a request it sent can
// no longer be answered usefully.
bool peer_has_closed(int fd);

struct FileSendResult {
  enum class Status {
    sent,         // `sent` bytes went (at least one)
    would_block,  // the socket's buffer is full: wait until it can be written
    unsupported,  // this file or socket cannot be sent from the kernel: copy the bytes instead
    ended,        // the file ends before `offset`: it shrank
    failed,       // `error` holds errno
  };
  Status status = Status::failed;
  std::size_t sent = 0;
  int error = 0;
};

// Holds back partial segments on the TCP socket `socket` while `corked`, so that
// a header written alone goes out with the first bytes of the file behind it, and
// releases them when uncorked: the end of an answer leaves at once. False when the
// socket refuses.
bool set_corked(int socket, bool corked);

// Gives the TCP socket `socket` the kernel's basic congestion control (Reno,
// which every process may choose unless the administrator forbids it), whatever
// the machine's default is. For a peer on this machine: there is no network path
// to pace for, yet a pacing control such as BBR arms a timer every few segments,
// which doubled what a large file costs the sender on loopback. False when the
// socket refuses.
bool use_unpaced_congestion_control(int socket);

// Sends up to `count` bytes of the open file `file`, from `offset` on, to the
// non-blocking socket `socket`, without copying them through this process.
// sendfile has no flag that asks for EPIPE instead of SIGPIPE, as the servers'
// own writes do: the process ignores SIGPIPE (ignore_broken_pipes).
FileSendResult send_file_part(int socket, int file, std::uint64_t offset, std::size_t count);

// The same, copied: reads up to `count` bytes (at most a piece that the socket
// buffers take at once) into this thread's buffer and hands them to the socket
// without waiting. Whatever the socket did not take is read again next time, so
// nothing is kept between calls. Never `unsupported`.
FileSendResult copy_file_part(int socket, int file, std::uint64_t offset, std::size_t count);

}  // namespace ql
