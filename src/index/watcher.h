#pragma once
// A running directory watcher, as the index holds it. The watcher subsystem
// (watch/) provides the native and polling implementations.
#include <chrono>

namespace ql {

class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual void stop() = 0;
  // Waits for the watcher's thread to end; false when it did not end in time.
  virtual bool join(std::chrono::milliseconds timeout) = 0;
};

}  // namespace ql
