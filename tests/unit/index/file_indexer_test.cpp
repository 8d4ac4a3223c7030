/*
 * Exercises FileIndexer against real directory trees made in temporary folders. A test builds
 * files, links or pipes, constructs an indexer on an AppConfig, and feeds it through upsert_file
 * and remove_file or through a whole scan. It then reads the result back from a snapshot, the
 * printed summary line or the statistics. Larger tests compare two indexers over one random tree,
 * so that the scan must agree with plain one-by-one updates, and one runs writers and a reader at
 * once. The expected order of records is part of what is checked, not only their content.
 */
#include "index/file_indexer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/scan_console.h"
#include "support/temp_dir.h"
#include "web/record_json.h"

namespace ql {
namespace {

using ql::testing::TempDir;

// Paths come out in index order, so comparing the vector checks positions as well as membership.
std::vector<std::string> abs_paths(FileIndexer& indexer) {
  std::vector<std::string> out;
  indexer.snapshot().for_each([&](const FileMetaPtr& r) { out.emplace_back(r->abs_path()); });
  return out;
}

// Null stands for both an empty index and one with several records, so ASSERT_TRUE on the result
// means exactly one record.
FileMetaPtr only_record(FileIndexer& indexer) {
  std::vector<FileMetaPtr> records = indexer.snapshot().records();
  return records.size() == 1 ? records[0] : nullptr;
}

// Runs the initial scan as start-up does and returns what it printed.
std::string scan(FileIndexer& indexer) {
  ::testing::internal::CaptureStdout();
  // Everything printed to stdout between capture and release is returned, including a pause
  // message ahead of the summary line.
  scan_on_console(indexer);
  return ::testing::internal::GetCapturedStdout();
}

// Each test gets its own empty tree as the sole scan directory; a test that needs other settings
// changes `config`, usually before it builds the indexer.
class IndexerTest : public ::testing::Test {
 protected:
  IndexerTest() { config.scan_dirs = {tree.path()}; }
  TempDir tree;
  AppConfig config;
};

TEST_F(IndexerTest, IsImageUsesTheLastDotOfTheLastComponent) {
  FileIndexer indexer(config);
  struct Case {
    const char* path;
    // Leading dots do not start an extension: ".png" and "...png" have none, while ".hidden.png"
    // and "a..png" do. A dot in a directory name does not count either, so "/d.jpg/x" is no image.
    bool image;
  } cases[] = {
      {"Photo.JPG", true}, {"/a/b/a.tar.png", true}, {"x.Jpeg", true},     {".hidden.png", true},
      {"a..png", true},    {".png", false},          {"...png", false},    {"photo.", false},
      {"noext", false},    {"x.txt", false},         {"/d.jpg/x", false},  {"/d.jpg/.gif", false},
      {"x.jpg ", false},   {"x.jpgx", false},        {"x.JPG.txt", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(indexer.is_image(c.path), c.image) << c.path;
  config.image_formats.clear();
  FileIndexer none(config);
  EXPECT_FALSE(none.is_image("a.jpg"));
}

// The root directory already ends in the separator, so a check that simply appended "/" to it
// would look for "//" and match nothing. The relative path is the absolute one without its first
// slash.
TEST(PathWithin, RootScanDirectoryMatchesAnyFile) {
  TempDir tree;
  std::string path = tree.file("x/y.jpg");
  AppConfig config;
  config.scan_dirs = {"/"};
  FileIndexer indexer(config);
  indexer.upsert_file(path);
  FileMetaPtr r = only_record(indexer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->root_index(), 0);
  EXPECT_EQ(r->rel_path(), path.substr(1));
}

TEST_F(IndexerTest, BuildsTheRecordFromThePathHandedOver) {
  std::string path = tree.file("旅行/海边 1.JPG", 10);
  FileIndexer indexer(config);
  indexer.upsert_file(path);
  FileMetaPtr r = only_record(indexer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->abs_path(), path);
  EXPECT_EQ(r->filename(), "海边 1.JPG");
  EXPECT_EQ(r->dirname(), "旅行");
  EXPECT_EQ(r->file_format(), "jpg");
  EXPECT_EQ(r->rel_path(), "旅行/海边 1.JPG");
  EXPECT_EQ(r->root_index(), 0);
  EXPECT_EQ(r->size(), 10);
  // The URL carries the root index, then the relative path percent-encoded byte by byte in UTF-8:
  // 旅 becomes %E6%97%85 and the space %20, while the slash between components stays.
  EXPECT_EQ(web::image_url(*r), "/image/0/%E6%97%85%E8%A1%8C/%E6%B5%B7%E8%BE%B9%201.JPG");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Exact equality of floating-point values works here only if the indexer combines seconds and
  // nanoseconds with the same arithmetic.
  EXPECT_EQ(r->modify_time(), st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
}

// With no folder between the file and the scan directory, dirname falls back to the scan
// directory's own last component instead of being empty.
TEST_F(IndexerTest, AFileDirectlyInTheScanDirectoryHasItsNameAsDirname) {
  std::string path = tree.file("a.png");
  FileIndexer indexer(config);
  indexer.upsert_file(path);
  FileMetaPtr r = only_record(indexer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dirname(), std::filesystem::path(tree.path()).filename().string());
  EXPECT_EQ(r->rel_path(), "a.png");
}

// One megabyte is 1048576 bytes here: a file of exactly that size is admitted, and one byte more
// is refused.
TEST_F(IndexerTest, SizeLimitIsInclusive) {
  config.max_file_size_mb = 1;
  std::string exact = tree.file("exact.jpg", 1048576);
  std::string over = tree.file("over.jpg", 1048577);
  FileIndexer indexer(config);
  indexer.upsert_file(exact);
  indexer.upsert_file(over);
  EXPECT_EQ(abs_paths(indexer), std::vector<std::string>{exact});
  // Growing past the limit drops the record at the next update.
  std::filesystem::resize_file(exact, 1048577);
  indexer.upsert_file(exact);
  EXPECT_TRUE(abs_paths(indexer).empty());
}

// Zero is a real size limit, not "unlimited": a file of 0 bytes fits and one of 1 byte does not.
// The memory limit differs, where 0 switches the check off.
TEST_F(IndexerTest, EmptyFileIsAdmittedWithALimitOfZero) {
  config.max_file_size_mb = 0;
  std::string empty = tree.file("empty.gif", 0);
  std::string one = tree.file("one.gif", 1);
  FileIndexer indexer(config);
  indexer.upsert_file(empty);
  indexer.upsert_file(one);
  EXPECT_EQ(abs_paths(indexer), std::vector<std::string>{empty});
}

TEST_F(IndexerTest, UpdatesKeepThePositionAndReAdmissionGoesToTheEnd) {
  std::string a = tree.file("a.jpg"), b = tree.file("b.jpg"), c = tree.file("c.jpg");
  FileIndexer indexer(config);
  for (const std::string& p : {a, b, c}) indexer.upsert_file(p);
  // A second upsert of a known path replaces the record where it stands; only removal gives up the
  // place, which is why b ends behind c below.
  indexer.upsert_file(a);
  EXPECT_EQ(abs_paths(indexer), (std::vector<std::string>{a, b, c}));
  std::filesystem::remove(b);
  indexer.remove_file(b);
  tree.file("b.jpg");
  indexer.upsert_file(b);
  EXPECT_EQ(abs_paths(indexer), (std::vector<std::string>{a, c, b}));
}

TEST_F(IndexerTest, RemovesAFileThatNoLongerExistsThroughALinkedFolder) {
  std::string path = tree.file("real/x.jpg");
  tree.link(tree.path("real"), "alias");
  FileIndexer indexer(config);
  indexer.upsert_file(path);
  std::filesystem::remove(path);
  indexer.upsert_file(path);  // vanished: nothing removed, nothing printed
  EXPECT_EQ(abs_paths(indexer).size(), 1u);
  // The file is gone, so its full path can no longer be resolved; only the folder part can. The
  // alias must still lead to real/x.jpg, the path under which the record is kept.
  indexer.remove_file(tree.path("alias/x.jpg"));
  EXPECT_TRUE(abs_paths(indexer).empty());
}

TEST_F(IndexerTest, LinkToAnIndexedImageAddsNoSecondRecord) {
  std::string target = tree.file("photos/a.jpg", 3);
  std::string link = tree.link(target, "links/Alias.PNG");
  FileIndexer indexer(config);
  indexer.upsert_file(target);
  indexer.upsert_file(link);
  FileMetaPtr r = only_record(indexer);
  ASSERT_TRUE(r);
  // The real path identifies the record, so the link updates it instead of adding one. Name,
  // dirname and format then come from the link handed over last, while abs_path, rel_path and the
  // URL stay with the target.
  EXPECT_EQ(r->abs_path(), target);
  EXPECT_EQ(r->filename(), "Alias.PNG");
  EXPECT_EQ(r->dirname(), "links");
  EXPECT_EQ(r->file_format(), "png");
  EXPECT_EQ(r->rel_path(), "photos/a.jpg");
  EXPECT_EQ(web::image_url(*r), "/image/0/photos/a.jpg");
}

TEST_F(IndexerTest, ScanCountsLinksAndSpecialFilesButAdmitsOnlyImagesInside) {
  TempDir outside;
  std::string out = outside.file("out.jpg");
  std::string inside = tree.file("in.jpg");
  tree.file("sub/s.jpg");
  tree.link(out, "to-outside.jpg");
  tree.link(tree.path("missing.jpg"), "broken.jpg");
  tree.link(tree.path("sub"), "dirlink.jpg");  // a directory: neither counted nor entered
  tree.link(outside.path(), "outdir");
  tree.file("notes.txt");
  // A pipe has an image's name but is no regular file; it is counted and not admitted.
  ASSERT_EQ(::mkfifo(tree.path("pipe.jpg").c_str(), 0600), 0);
  FileIndexer indexer(config);
  std::string printed = scan(indexer);
  EXPECT_EQ(abs_paths(indexer).size(), 2u) << printed;
  // The six counted are in.jpg, sub/s.jpg, to-outside.jpg, broken.jpg, notes.txt and pipe.jpg.
  // Only the first two are admitted; the links dirlink.jpg and outdir lead to directories and add
  // nothing.
  EXPECT_NE(printed.find("已加入搜索的图片数量: 2 / 扫描文件总数: 6 / "), std::string::npos) << printed;
}

TEST_F(IndexerTest, NestedScanDirectoriesCountTwiceAndIndexOnceUnderTheFirst) {
  std::string file = tree.file("inner/x.jpg");
  tree.file("top.jpg");
  std::string inner = tree.path("inner");
  struct Case {
    std::vector<std::string> dirs;
    int root_index;
    std::string rel;
  } cases[] = {{{tree.path(), inner}, 0, "inner/x.jpg"}, {{inner, tree.path()}, 0, "x.jpg"}};
  for (const Case& c : cases) {
    config.scan_dirs = c.dirs;
    FileIndexer indexer(config);
    std::string printed = scan(indexer);
    // The outer walk sees two files and the inner walk sees x.jpg again, which makes three seen
    // for two records.
    EXPECT_NE(printed.find("已加入搜索的图片数量: 2 / 扫描文件总数: 3 / "), std::string::npos) << printed;
    FileMetaPtr found;
    indexer.snapshot().for_each([&](const FileMetaPtr& r) {
      if (r->abs_path() == file) found = r;
    });
    ASSERT_TRUE(found) << c.dirs[0];
    EXPECT_EQ(found->root_index(), c.root_index) << c.dirs[0];
    EXPECT_EQ(found->rel_path(), c.rel) << c.dirs[0];
  }
}

TEST_F(IndexerTest, WalksFilesBeforeSubdirectoriesAndEachSubtreeWhole) {
  std::string d1x = tree.file("d1/x.jpg"), d1y = tree.file("d1/e/y.jpg");
  std::string d2z = tree.file("d2/z.jpg"), top = tree.file("top.jpg");
  FileIndexer indexer(config);
  scan(indexer);
  std::vector<std::string> order = abs_paths(indexer);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], top);
  // The file system may list d1 and d2 in either order, so both are accepted; what must hold is
  // that d1/x.jpg and d1/e/y.jpg stay together, the directory's own file first.
  std::vector<std::string> d1_first{top, d1x, d1y, d2z}, d2_first{top, d2z, d1x, d1y};
  EXPECT_TRUE(order == d1_first || order == d2_first) << order[1] << ", " << order[2] << ", " << order[3];
}

TEST_F(IndexerTest, SummaryLineFormat) {
  tree.file("a.jpg", 1048576);
  tree.file("b.png", 524288);
  tree.file("c.txt", 10);
  FileIndexer indexer(config);
  std::string printed = scan(indexer);
  const std::string head =
      "已加入搜索的图片数量: 2 / 扫描文件总数: 3 / 总数据量大小: 1.50 MB / 进程内存占用: ";
  ASSERT_EQ(printed.substr(0, head.size()), head) << printed;
  // The memory figure changes from run to run, so only its shape is checked: digits, a dot, two
  // decimals and the unit.
  std::string mem = printed.substr(head.size());
  size_t dot = mem.find('.');
  ASSERT_NE(dot, std::string::npos) << printed;
  EXPECT_GT(dot, 0u) << printed;
  EXPECT_EQ(mem.substr(0, dot).find_first_not_of("0123456789"), std::string::npos) << printed;
  EXPECT_EQ(mem.substr(dot + 1, 2).find_first_not_of("0123456789"), std::string::npos) << printed;
  EXPECT_EQ(mem.substr(dot + 3), " MB\n") << printed;
  BasicStats stats = indexer.basic_stats();
  EXPECT_EQ(stats.images_count, 2);
  // 1048576 + 524288 bytes, the 1.50 MB of the line above; the 10 bytes of c.txt are seen but not
  // added.
  EXPECT_EQ(stats.total_size, 1572864);
}

TEST_F(IndexerTest, EmptyFormatListAdmitsNothingButCountsEveryFile) {
  config.image_formats.clear();
  tree.file("a.jpg");
  tree.file("d/b.png");
  FileIndexer indexer(config);
  EXPECT_NE(scan(indexer).find("已加入搜索的图片数量: 0 / 扫描文件总数: 2 / "), std::string::npos);
}

TEST_F(IndexerTest, MemoryLimitAlreadyExceededPausesTheScanAtTheFirstFile) {
  config.max_memory_usage_mb = 1;  // any process is larger
  tree.file("a.jpg");
  tree.file("b.jpg");
  tree.file("d/c.jpg");
  FileIndexer indexer(config);
  std::string printed = scan(indexer);
  // Takes the first line with its newline. Without any newline, npos + 1 wraps to 0 and the empty
  // string fails the comparison.
  EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), "内存占用超过阈值，扫描已暂停\n");
  EXPECT_NE(printed.find("已加入搜索的图片数量: 0 / 扫描文件总数: 0 / "), std::string::npos) << printed;
  MemoryStatus status = indexer.memory_status();
  EXPECT_TRUE(status.scan_paused_due_to_memory);
  EXPECT_EQ(status.max_memory_usage_mb, 1);
  EXPECT_GT(status.process_memory_mb, 1.0);
}

TEST_F(IndexerTest, OverTheMemoryLimitUpdatesAreRefusedButRemovalsAreNot) {
  std::string a = tree.file("a.jpg", 1), b = tree.file("b.jpg", 1);
  FileIndexer indexer(config);
  indexer.upsert_file(a);
  indexer.upsert_file(b);
  EXPECT_FALSE(indexer.memory_status().scan_paused_due_to_memory);
  // Set after the indexer was built: the test relies on the indexer reading this same config
  // object at each update, not a copy taken at construction.
  config.max_memory_usage_mb = 1;
  tree.file("a.jpg", 5);
  indexer.upsert_file(a);
  // Both files had 1 byte. Had the 5-byte version of a been taken in, the total would be 6.
  EXPECT_EQ(indexer.basic_stats().total_size, 2);  // old record kept
  EXPECT_TRUE(indexer.memory_status().scan_paused_due_to_memory);
  indexer.remove_file(b);
  EXPECT_EQ(abs_paths(indexer), std::vector<std::string>{a});
}

// Every field of every record, in index order.
std::vector<std::string> describe_records(FileIndexer& indexer) {
  std::vector<std::string> out;
  indexer.snapshot().for_each([&](const FileMetaPtr& r) {
    // One string per record lets two whole indexes be compared with a single EXPECT_EQ, which also
    // prints the differing records.
    out.push_back(r->abs_path() + "|" + std::string(r->filename()) + "|" + std::string(r->dirname()) + "|" +
                  std::string(r->file_format()) + "|" + r->rel_path() + "|" + std::to_string(r->size()) +
                  "|" + std::to_string(r->modify_time()) + "|" + std::to_string(r->change_time()) + "|" +
                  std::to_string(r->root_index()) + "|" + web::image_url(*r) + "|" + web::thumb_url(*r) + "|" +
                  std::string(r->lower_filename()) + "|" + std::string(r->lower_dirname()));
  });
  return out;
}

// Images under several names and cases, links to files, directories and
// nothing, pipes, empty files and larger ones; returns the directories made.
std::vector<std::string> random_library(const TempDir& tree, std::mt19937& rng) {
  // The empty string stands for the top of the tree, so there is a parent to draw from the start.
  std::vector<std::string> dirs{""};
  const char* names[] = {"IMG_", "Cat ", "猫", "ΣΟΦΟΣ", "x"};
  const char* exts[] = {".jpg", ".PNG", ".txt", ".jpeg", ".gif"};
  for (int i = 0; i < 600; ++i) {
    std::string parent = dirs[rng() % dirs.size()];
    // The running number keeps names unique, so no entry collides with an earlier one.
    std::string rel = (parent.empty() ? "" : parent + "/") + names[rng() % 5] + std::to_string(i);
    switch (rng() % 12) {
      case 0:
      case 1:
        tree.make_dir(rel);
        dirs.push_back(rel);
        break;
      case 2:
        // The target may be the link's own parent or an ancestor, which makes a cycle that a walk
        // following directory links would not get out of.
        tree.link(tree.path(dirs[rng() % dirs.size()]), rel + ".jpg");
        break;
      case 3:
        EXPECT_EQ(::mkfifo(tree.path(rel + ".png").c_str(), 0600), 0);
        break;
      case 4:
        tree.link(tree.path(rel + "-missing.jpg"), rel + ".jpg");
        break;
      default:
        // Roughly half the files are empty and the rest stay below 3000 bytes, so a size limit of
        // 0 splits them and a limit of 1 MB admits all. The alias points at the .jpg name, and
        // dangles when another extension was drawn.
        tree.file(rel + exts[rng() % 5], rng() % 2 ? 0 : rng() % 3000);
        // A link named as an image, and one that makes a non-image name of an image.
        if (rng() % 5 == 0) tree.link(tree.path(rel + exts[0]), rel + "-alias.PNG");
    }
  }
  return dirs;
}

// With a memory limit the scan examines each file in its turn; without one it
// lists ahead on other threads. Both must give the same records, order and counts.
TEST_F(IndexerTest, ScanWithAndWithoutAMemoryLimitGivesTheSameIndex) {
  // A fixed seed repeats the same sequence of draws on each run.
  std::mt19937 rng(3);
  std::vector<std::string> dirs = random_library(tree, rng);
  config.scan_dirs = {tree.path(), tree.path(dirs[dirs.size() / 2])};  // nested: walked twice
  for (int64_t max_size : {0, 1}) {  // 0: empty files only, so that sizes decide too
    config.max_file_size_mb = max_size;
    config.max_memory_usage_mb = 0;
    FileIndexer unlimited(config);
    std::string unlimited_line = scan(unlimited);
    config.max_memory_usage_mb = 1 << 20;  // a limit never reached
    FileIndexer limited(config);
    std::string limited_line = scan(limited);
    // Compared only up to the memory figure, which differs between two scans of one process; the
    // image count, file count and total size must match.
    EXPECT_EQ(limited_line.substr(0, limited_line.find("进程内存占用")),
              unlimited_line.substr(0, unlimited_line.find("进程内存占用")));
    // Guards against two nearly empty indexes agreeing trivially.
    EXPECT_GT(unlimited.basic_stats().images_count, 40);
    EXPECT_EQ(describe_records(limited), describe_records(unlimited));
    EXPECT_FALSE(limited.memory_status().scan_paused_due_to_memory);
  }
}

// The files of a plain recursive listing in top-down order: a directory's own
// entries first, then each real subdirectory whole, links to directories neither
// entered nor counted.
void top_down_files(const std::string& dir, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<std::string> subdirs;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // is_directory follows links, so a link to a directory falls into neither branch below, while
    // a dangling link is not a directory and is listed as a file.
    bool dir_target = entry.is_directory(ec);
    if (dir_target && !entry.is_symlink())
      subdirs.push_back(entry.path().string());
    else if (!dir_target)
      out.push_back(entry.path().string());
  }
  // Descending only after the loop puts all of a directory's own files before those of its
  // subdirectories.
  for (const std::string& sub : subdirs) top_down_files(sub, out);
}

// The scan, whatever it does ahead on other threads, is each file of the walk
// handed to upsert_file in its turn: the same records in the same order.
TEST_F(IndexerTest, ScanIsEachWalkedFileUpsertedInTurn) {
  std::mt19937 rng(11);
  std::vector<std::string> dirs = random_library(tree, rng);
  config.scan_dirs = {tree.path(), tree.path(dirs[dirs.size() / 3])};
  FileIndexer scanned(config);
  ScanTotals totals = scanned.initial_scan();
  FileIndexer by_hand(config);
  std::vector<std::string> files;
  for (const std::string& root : config.scan_dirs) top_down_files(root, files);
  for (const std::string& file : files) by_hand.upsert_file(file);
  // The list holds the files of the nested directory twice, once for each root, and files_seen
  // must count them the same way.
  EXPECT_EQ(totals.files_seen, int64_t(files.size()));
  EXPECT_GT(totals.images_count, 40);
  EXPECT_EQ(describe_records(scanned), describe_records(by_hand));
}

TEST_F(IndexerTest, NoLimitNeverPauses) {
  // A negative memory limit means none, as 0 does.
  config.max_memory_usage_mb = -5;
  tree.file("a.jpg");
  FileIndexer indexer(config);
  scan(indexer);
  EXPECT_EQ(indexer.basic_stats().images_count, 1);
  EXPECT_FALSE(indexer.memory_status().scan_paused_due_to_memory);
}

TEST_F(IndexerTest, NamesThatAreNotUtf8AreIndexedWithTheirRawBytes) {
  // The bytes E9 and E0 are Latin-1 letters and not valid UTF-8 where they stand.
  std::string path = tree.file("d\xe9j\xe0/caf\xe9.jpg");
  FileIndexer indexer(config);
  std::string printed = scan(indexer);
  FileMetaPtr r = only_record(indexer);
  ASSERT_TRUE(r) << printed;
  EXPECT_EQ(r->abs_path(), path);
  EXPECT_EQ(web::image_url(*r), "/image/0/d%E9j%E0/caf%E9.jpg");
  // The path and URL keep the raw byte, but the lower-case name used here has U+FFFD (EF BF BD) in
  // place of it.
  EXPECT_EQ(r->lower_filename(), "caf\xef\xbf\xbd.jpg");
}

TEST_F(IndexerTest, SnapshotsStayWholeWhileWatcherThreadsChangeTheIndex) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(tree.file(std::string("f").append(std::to_string(i)).append(".jpg"), i));
  FileIndexer indexer(config);
  std::atomic<bool> stop{false};
  // Each writer takes every second path from `first`, so the two never touch the same file, only
  // the shared index.
  auto churn = [&](int first) {
    for (int round = 0; round < 30; ++round)
      for (size_t i = first; i < paths.size(); i += 2) {
        indexer.upsert_file(paths[i]);
        // Removal happens in rounds 0, 3, up to 27. The last round, 29, only upserts, so all 40
        // files are in the index at the end.
        if (round % 3 == 0) indexer.remove_file(paths[i]);
      }
  };
  std::thread reader([&] {
    while (!stop) {
      IndexSnapshot snap = indexer.snapshot();
      size_t seen = 0;
      snap.for_each([&](const FileMetaPtr& r) { seen += r->abs_path().empty() ? 0 : 1; });
      // Walking the snapshot must meet as many records as size() reports, even though the writers
      // keep changing the index meanwhile.
      ASSERT_EQ(seen, snap.size());
    }
  });
  std::thread even(churn, 0), odd(churn, 1);
  even.join();
  odd.join();
  // Set only after both writers have ended, so the reader may take snapshots throughout their
  // changes.
  stop = true;
  reader.join();
  EXPECT_EQ(indexer.basic_stats().images_count, 40);
  // File i has i bytes, so the total is 0 + 1 + ... + 39 = 780; a size counted twice or not taken
  // off on removal would show here.
  EXPECT_EQ(indexer.basic_stats().total_size, 40 * 39 / 2);
}

}  // namespace
}  // namespace ql
