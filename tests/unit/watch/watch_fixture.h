#pragma once
// A temporary scan directory with a FileIndexer over it, and watchers chosen by
// the test: helpers shared by the watcher tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "watch/inotify_watcher.h"
#include "watch/polling_watcher.h"
#include "watch/watchers.h"

namespace ql::watch::testing {

// Short, so that polling tests settle quickly; the service polls once a second.
constexpr std::chrono::milliseconds kTestPollInterval{50};
// Bounds every wait for the index to settle.
constexpr std::chrono::seconds kSettleLimit{10};

using ::ql::testing::TempDir;

inline void write_file(const std::string& path, size_t bytes = 10) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

inline std::vector<std::string> indexed_paths(FileIndexer& indexer) {
  std::vector<std::string> paths;
  indexer.snapshot().for_each([&](const FileMetaPtr& r) { paths.emplace_back(r->abs_path()); });
  return paths;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kSettleLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::unique_ptr<DirWatcher> refuse() { throw std::runtime_error("this watcher must not be used"); }

enum class Kind { inotify, polling };

inline const char* kind_name(Kind kind) { return kind == Kind::inotify ? "inotify" : "polling"; }

// Only the named watcher can start, so a test knows which one it exercises.
inline WatcherFactory only(Kind kind) {
  if (kind == Kind::inotify) return {[] { return std::make_unique<InotifyWatcher>(); }, refuse};
  return {nullptr, [] { return std::make_unique<PollingWatcher>(kTestPollInterval); }};
}

inline AppConfig config_for(const std::vector<std::string>& dirs, int64_t max_file_size_mb = 50) {
  AppConfig config;
  config.scan_dirs = dirs;
  config.scan_dirs_raw = dirs;
  config.max_file_size_mb = max_file_size_mb;
  return config;
}

}  // namespace ql::watch::testing
