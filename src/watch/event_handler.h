#pragma once
// What a watcher reports, and the base of the handlers it reports to.
#include <cstdint>
#include <string>
#include <vector>

namespace ql::watch {

enum class EventKind { created, modified, moved, deleted };

struct FileEvent {
  EventKind kind = EventKind::created;
  bool is_directory = false;
  std::string src;   // absolute, as the watcher sees it
  std::string dest;  // moves only
};

// A file the handler's side already knows, as last recorded.
struct KnownFile {
  std::string path;
  int64_t size = 0;
  double modify_time = 0;  // seconds since the epoch
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Called on the watcher's own thread, one event at a time.
  virtual void dispatch(const FileEvent& event) = 0;
  // The files recorded under `dir`. A watcher that lost sight of a subtree (moved
  // out, events dropped by the kernel) asks for them to report the ones now gone.
  virtual std::vector<KnownFile> known_files(const std::string& dir) = 0;
};

}  // namespace ql::watch
