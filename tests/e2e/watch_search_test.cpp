// The running service follows its scan directories: changes show up in searches.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/harness.h"
#include "platform/inotify.h"

namespace ql::e2e {
namespace {

namespace fs = std::filesystem;

// Bounds every wait for a change to reach the index.
constexpr std::chrono::seconds kSettleLimit{10};

// Sorts the paths, so callers need not know the order in which the service ranks its results, but
// must list what they expect in byte order. If the data is null or has no "results" member,
// operator[] yields null, the loop runs zero times and the list is empty.
std::vector<std::string> found_paths(HttpClient& client, const std::string& query) {
  nlohmann::json data = client.get("/api/search?q=" + url_encode(query)).json()["data"];
  std::vector<std::string> paths;
  for (const auto& result : data["results"]) paths.push_back(result["abs_path"].get<std::string>());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Queries at least once and looks at the clock only after a mismatch. The whole list must match,
// so after a rename a leftover old path beside the new one keeps it polling. A list that already
// matches returns true at once, so to prove that a change arrived, expect something that was not
// true before it.
bool search_settles(HttpClient& client, const std::string& query, const std::vector<std::string>& expected) {
  auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  while (found_paths(client, query) != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Resolves symbolic links, so that an expected path has the same form as the paths in the search
// results. The path must exist, since fs::canonical throws otherwise.
std::string real(const std::string& path) { return fs::canonical(path).string(); }

TEST(WatchSearch, WatcherLineComesBeforeTheStartLine) {
  TempDir library;
  auto server = Server::start({"SCAN_DIRS=" + library.path()});
  auto lines = server->output_lines();
  auto watching = std::find(lines.begin(), lines.end(), "目录监听已启动");
  auto serving = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("启动 Web"); });
  EXPECT_NE(watching, lines.end()) << server->output();
  EXPECT_LT(watching, serving) << server->output();
}

TEST(WatchSearch, CreatedRenamedAndDeletedFilesAreFollowed) {
  TempDir library;
  library.write_file("old/keep.jpg", "k");
  auto server = Server::start({"SCAN_DIRS=" + library.path()});
  HttpClient client(server->port());
  std::string root = real(library.path());

  // The directory "trip" did not exist when the service started, so the file arrives in a
  // directory that the initial scan never saw.
  library.write_file("trip/zebra.jpg", "z");
  EXPECT_TRUE(search_settles(client, "zebra", {root + "/trip/zebra.jpg"}));

  fs::rename(root + "/trip/zebra.jpg", root + "/trip/zebra2.png");
  EXPECT_TRUE(search_settles(client, "zebra", {root + "/trip/zebra2.png"}));

  // Only the directory is renamed. inotify reports that one name and nothing for the file beneath
  // it, yet the file's indexed path has to change too.
  fs::rename(root + "/trip", root + "/journey");
  EXPECT_TRUE(search_settles(client, "zebra", {root + "/journey/zebra2.png"}));

  fs::remove_all(root + "/journey");
  EXPECT_TRUE(search_settles(client, "zebra", {}));
  // This file was there from the start and never touched. Finding it shows that the empty answer
  // above comes from the deletion and not from an index that lost everything.
  EXPECT_EQ(found_paths(client, "keep"), std::vector<std::string>{root + "/old/keep.jpg"});
}

TEST(WatchSearch, DirectoryMovedInAndOutOfTheLibrary) {
  TempDir library, elsewhere;
  elsewhere.write_file("album/okapi/okapi1.jpg", "o");
  elsewhere.write_file("album/okapi2.gif", "o");
  auto server = Server::start({"SCAN_DIRS=" + library.path()});
  HttpClient client(server->port());
  std::string root = real(library.path());

  // The tree arrives in a single step, so its files cause no create events of their own. A rename
  // cannot cross file systems, so both temporary directories must lie on the same one.
  fs::rename(elsewhere.path() + "/album", root + "/album");
  // Listed in sorted order: after "/album/okapi" comes '/' (0x2F) in the first path and '2' (0x32)
  // in the second.
  EXPECT_TRUE(
      search_settles(client, "okapi", {root + "/album/okapi/okapi1.jpg", root + "/album/okapi2.gif"}));

  fs::rename(root + "/album", elsewhere.path() + "/album");
  // The files still exist, only outside the library, so they must vanish from the index without
  // having been deleted.
  EXPECT_TRUE(search_settles(client, "okapi", {}));
}

// The events of one inotify instance, one at a time and in the kernel's order.
class InotifyEvents {
 public:
  explicit InotifyEvents(InotifyApi& inotify) : inotify_(inotify) {}

  // The next event about the directory watched as `wd` itself; none at the time-out.
  std::optional<InotifyEvent> next(int wd, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      while (!queue_.empty()) {
        InotifyEvent event = queue_.front();
        queue_.pop_front();
        if (event.wd == wd && event.name.empty()) return event;
      }
      std::vector<InotifyEvent> events;
      inotify_.wait(20ms, events);
      queue_.insert(queue_.end(), events.begin(), events.end());
    }
    return std::nullopt;
  }

 private:
  InotifyApi& inotify_;
  std::deque<InotifyEvent> queue_;
};

// Waits until the service opens the directory watched as `wd`: its initial scan has
// begun there, so its configuration has been checked already.
bool wait_until_opened(InotifyEvents& events, int wd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::optional<InotifyEvent> event = events.next(wd, deadline))
    if (event->mask & IN_OPEN) return true;
  return false;
}

enum class Removal { before_the_scan, after_the_scan, not_seen };

// Waits for the removal of the directory watched as `wd`, and tells whether the service
// had opened it before (its scan had come to it).
Removal removal_order(InotifyEvents& events, int wd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool opened = false;
  while (std::optional<InotifyEvent> event = events.next(wd, deadline)) {
    if (event->mask & IN_OPEN) opened = true;
    if (event->mask & (IN_DELETE_SELF | IN_IGNORED))
      return opened ? Removal::after_the_scan : Removal::before_the_scan;
  }
  return Removal::not_seen;
}

TEST(WatchSearch, WatcherThatCannotStartIsReportedAndTheServiceRunsOn) {
  // The second directory is removed after the configuration has accepted it and before the
  // scan comes to it, so that its watcher is the one that fails. The scan of the first
  // directory gives the test the time to do so; should it win the race all the same
  // (a descheduled test), the events say so and the start is tried again.
  constexpr int kAttempts = 10;
  TempDir first, second;
  for (int i = 0; i < 3000; ++i)
    first.write_file("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "");
  std::string gone = real(second.path()) + "/gone";
  std::unique_ptr<Server> server;
  for (int attempt = 0; attempt < kAttempts && !server; ++attempt) {
    fs::create_directory(gone);
    std::unique_ptr<InotifyApi> inotify = open_inotify();
    InotifyEvents events(*inotify);
    int first_wd = inotify->add_watch(first.path(), IN_OPEN | IN_ONLYDIR);
    int gone_wd = inotify->add_watch(gone, IN_OPEN | IN_DELETE_SELF | IN_ONLYDIR);
    ASSERT_GE(first_wd, 0);
    ASSERT_GE(gone_wd, 0);
    server = Server::launch(Server::Options{{"SCAN_DIRS=" + first.path() + "," + gone}});
    ASSERT_TRUE(wait_until_opened(events, first_wd, kStartTimeout)) << server->output();
    fs::remove(gone);
    Removal order = removal_order(events, gone_wd, kStartTimeout);
    ASSERT_NE(order, Removal::not_seen);
    if (order == Removal::after_the_scan) server.reset();
  }
  ASSERT_TRUE(server) << "the scan came to the second directory first in every attempt";
  ASSERT_TRUE(server->wait_for_output("启动 Web 服务器", kStartTimeout)) << server->output();

  auto lines = server->output_lines();
  auto failure = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.starts_with("文件监控启动失败: "); });
  ASSERT_NE(failure, lines.end()) << server->output();
  EXPECT_NE(failure->find(gone), std::string::npos) << *failure;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "目录监听已启动"), lines.end()) << server->output();

  // The first directory's watcher did start and keeps the index current.
  HttpClient client(server->port());
  first.write_file("d1/yak.jpg", "y");
  EXPECT_TRUE(search_settles(client, "yak", {real(first.path()) + "/d1/yak.jpg"}));
}

}  // namespace
}  // namespace ql::e2e
