// The running service follows its scan directories: changes show up in searches.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <filesystem>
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

// Waits until the service opens `dir`: its initial scan has begun, so its
// configuration has been checked already.
bool wait_until_opened(InotifyApi& inotify, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<InotifyEvent> events;
  while (std::chrono::steady_clock::now() < deadline) {
    inotify.wait(20ms, events);
    // An event for the watched directory itself has no name, while opening an entry inside it
    // reports that entry's name and does not count.
    for (const InotifyEvent& event : events)
      if (event.mask & IN_OPEN && event.name.empty()) return true;
    events.clear();
  }
  return false;
}

TEST(WatchSearch, WatcherThatCannotStartIsReportedAndTheServiceRunsOn) {
  TempDir first, second;
  // Enough files that the scan of the first directory outlasts removing the second.
  for (int i = 0; i < 3000; ++i)
    first.write_file("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "");
  // The parent is resolved because the directory itself does not exist yet.
  std::string gone = real(second.path()) + "/gone";
  fs::create_directory(gone);
  std::unique_ptr<InotifyApi> inotify = open_inotify();
  // The watch is set before the service is launched, otherwise the first open could pass unseen
  // and the wait below would run into its limit.
  ASSERT_GE(inotify->add_watch(first.path(), IN_OPEN | IN_ONLYDIR), 0);

  auto server = Server::launch(Server::Options{{"SCAN_DIRS=" + first.path() + "," + gone}});
  ASSERT_TRUE(wait_until_opened(*inotify, kStartTimeout));
  // The moment matters. Removed before the configuration check, the directory would end the
  // start-up with an error; removed after its watcher had started, it would cause no failure to
  // report.
  fs::remove(gone);
  ASSERT_TRUE(server->wait_for_output("启动 Web 服务器", kStartTimeout)) << server->output();

  auto lines = server->output_lines();
  auto failure = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.starts_with("文件监控启动失败: "); });
  ASSERT_NE(failure, lines.end()) << server->output();
  EXPECT_NE(failure->find(gone), std::string::npos) << *failure;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "目录监听已启动"), lines.end()) << server->output();

  // The first directory's watcher did start and keeps the index current.
  HttpClient client(server->port());
  // The loop above created "d1" (every i with i % 30 == 1), so this file lands in a directory that
  // was there at the initial scan.
  first.write_file("d1/yak.jpg", "y");
  EXPECT_TRUE(search_settles(client, "yak", {real(first.path()) + "/d1/yak.jpg"}));
}

}  // namespace
}  // namespace ql::e2e
