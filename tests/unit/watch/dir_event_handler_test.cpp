/*
 * Checks how DirEventHandler turns file events into index calls and which indexed files it reports
 * for a directory. A RecordingTarget stands in for the index: it logs updates as text and serves a
 * fixed set of records as its snapshot. Tests dispatch events and compare the log, or call
 * known_files and compare paths.
 */
#include <gtest/gtest.h>

#include "index/file_meta.h"
#include "watch/watchers.h"

namespace ql::watch {
namespace {

class RecordingTarget : public IndexTarget {
 public:
  // The handler takes ownership of the target, so the log lives in the test and is held by
  // reference; it must outlive the handler.
  explicit RecordingTarget(std::vector<std::string>& calls, std::vector<FileMetaPtr> records = {})
      : calls_(calls), records_(std::move(records)) {}
  void upsert_file(const std::string& path) override { calls_.push_back("upsert " + path); }
  void remove_file(const std::string& path) override { calls_.push_back("remove " + path); }
  IndexSnapshot snapshot() override { return IndexSnapshot::from_records(records_); }

 private:
  std::vector<std::string>& calls_;
  std::vector<FileMetaPtr> records_;
};

struct Row {
  EventKind kind;
  bool is_directory;
  std::vector<std::string> expected;
};

// A move removes the old path before adding the new one, and the comparison checks that order.
// Directory events must make no call.
TEST(DirEventHandler, FollowsTheEventTable) {
  const Row rows[] = {
      {EventKind::created, false, {"upsert /r/a.jpg"}},
      {EventKind::modified, false, {"upsert /r/a.jpg"}},
      {EventKind::moved, false, {"remove /r/a.jpg", "upsert /r/b.jpg"}},
      {EventKind::deleted, false, {"remove /r/a.jpg"}},
      {EventKind::created, true, {}},
      {EventKind::modified, true, {}},
      {EventKind::moved, true, {}},
      {EventKind::deleted, true, {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> calls;
    DirEventHandler handler(std::make_unique<RecordingTarget>(calls));
    FileEvent event{row.kind, row.is_directory, "/r/a.jpg", row.kind == EventKind::moved ? "/r/b.jpg" : ""};
    handler.dispatch(event);
    EXPECT_EQ(calls, row.expected) << "kind " << static_cast<int>(row.kind) << " dir " << row.is_directory;
  }
}

FileMetaPtr record(const std::string& path) {
  FileMeta::Fields fields;
  fields.abs_path = path;
  fields.filename = path.substr(path.rfind('/') + 1);
  fields.dirname = "d";
  fields.file_format = "jpg";
  fields.size = 7;
  fields.modify_time = 3.5;
  fields.root_index = 0;
  fields.rel_path = fields.filename;
  return FileMeta::make(fields);
}

// "/r/db/b.jpg" starts with the text "/r/d" but lies in another directory, so a bare prefix test
// would wrongly include it. Files in deeper directories count as under it.
TEST(DirEventHandler, KnownFilesAreThoseUnderTheDirectoryOnly) {
  std::vector<std::string> calls;
  DirEventHandler handler(std::make_unique<RecordingTarget>(
                              calls, std::vector<FileMetaPtr>{record("/r/d/a.jpg"), record("/r/db/b.jpg"),
                                                              record("/r/d/e/c.jpg"), record("/r/x.jpg")}));
  std::vector<std::string> paths;
  for (const KnownFile& file : handler.known_files("/r/d")) {
    paths.push_back(file.path);
    EXPECT_EQ(file.size, 7) << file.path;
    EXPECT_EQ(file.modify_time, 3.5) << file.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/d/a.jpg", "/r/d/e/c.jpg"}));
}

// A scan directory "/" holds everything: a rescan must see its records to drop stale ones.
TEST(DirEventHandler, KnownFilesOfTheFileSystemRootAreAllRecords) {
  std::vector<std::string> calls;
  DirEventHandler handler(std::make_unique<RecordingTarget>(
                              calls, std::vector<FileMetaPtr>{record("/a.jpg"), record("/r/b.jpg")}));
  // Appending a slash to "/" would give the prefix "//", which neither path starts with, so the
  // root needs its own handling.
  EXPECT_EQ(handler.known_files("/").size(), 2u);
}

}  // namespace
}  // namespace ql::watch
