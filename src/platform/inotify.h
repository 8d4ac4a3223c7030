#pragma once
// The kernel's directory-change notification, wrapped once: one instance plus a
// wake-up channel, so that a thread blocked on events can be told to stop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ql {

struct InotifyEvent {
  int wd = -1;
  uint32_t mask = 0;
  uint32_t cookie = 0;
  std::string name;  // empty for events about the watched directory itself
};

// Abstract so that tests can stand in for a kernel that refuses watches.
class InotifyApi {
 public:
  virtual ~InotifyApi() = default;
  // The watch descriptor, or the negated errno (ENOENT, EACCES, ENOSPC ...).
  // Safe from several threads at once.
  virtual int add_watch(const std::string& path, uint32_t mask) = 0;
  virtual void remove_watch(int wd) = 0;
  // Waits until events arrive, wake() is called or the timeout passes (a negative
  // timeout waits without limit); appends the events read, if any.
  virtual void wait(std::chrono::milliseconds timeout, std::vector<InotifyEvent>& out) = 0;
  // Safe from any thread: ends the current or next wait early.
  virtual void wake() = 0;
};

// Throws std::system_error when the kernel refuses an instance (EMFILE, ENOSYS ...).
std::unique_ptr<InotifyApi> open_inotify();

}  // namespace ql
