#pragma once
// The top-down walk over a tree, which may list directories ahead on other
// threads while its visitor still takes them in walk order.
#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"

namespace ql {

// One directory as the walk hands it over.
struct WalkedDir {
  std::string path;             // the root, then the names of the directories that lead here
  std::vector<DirEntry> files;  // its entries that are files (is_file()), in listing order
  std::any prepared;            // what WalkOptions::prepare made of them
};

// Receives the directories of the walk in walk order; returns false to end the whole walk.
using WalkVisitor = std::function<bool(WalkedDir& dir)>;

struct WalkOptions {
  // Regular files whose name passes get their status (links followed) in the
  // listing; a file whose status cannot be read then comes without one.
  std::function<bool(std::string_view name)> status_for;
  // Work on a directory's files that needs no order, done on the thread that
  // listed it, ahead of the visitor; it may run on several threads at once.
  std::function<void(WalkedDir& dir)> prepare;
  // Whether the visitor gets the file entries too. When `prepare` takes all it
  // needs of them, their room (names included) serves the next listing instead.
  bool visit_files = true;
  // Called on the listing thread once a directory is open and before it is read;
  // false leaves it unread and unvisited. It may run on several threads at once.
  std::function<bool(WalkedDir& dir)> entered;
  // Whether the visitor wants the file entries. Without them only subdirectories
  // are looked for, and a directory whose link count shows that it has none is
  // not read, on file systems whose link counts are known to say so.
  bool files = true;
  // Threads that list and prepare directories ahead of the visitor, which still
  // receives every directory in walk order on the calling thread. With 0 each
  // directory is listed only when the visitor is ready for it.
  unsigned threads = 0;
};

// Listing threads for a walk: enough requests in flight for a cold disk, where
// each thread mostly waits, and at least one per processor for a warm one.
unsigned walk_threads();

// Depth-first, top-down walk: a directory is visited before its subdirectories,
// which are entered in listing order, each completely before the next. Links to
// directories are neither entered nor reported; directories that cannot be
// listed are skipped silently, and so are those whose path would not fit in
// PATH_MAX, which no path-taking call could reach. Each directory is opened
// relative to its parent's descriptor and its entries are examined relative to
// its own, so no lookup walks a whole path.
void walk_top_down(const std::string& root, const WalkOptions& options, const WalkVisitor& visit);
inline void walk_top_down(const std::string& root, const WalkVisitor& visit) {
  walk_top_down(root, WalkOptions{}, visit);
}

}  // namespace ql
