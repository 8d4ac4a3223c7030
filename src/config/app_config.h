#pragma once
// The effective configuration: built once at start-up, never changed afterwards,
// read by every thread without locking.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ql {

struct ThumbnailConfig {
  bool enabled = false;
  int64_t width = 320;
  int64_t height = 320;
};

struct AppConfig {
  std::string project_name = "青枫画廊";
  std::vector<std::string> scan_dirs;      // real paths, no duplicates, never empty
  std::vector<std::string> scan_dirs_raw;  // as configured
  std::vector<std::string> image_formats{"jpg", "jpeg", "png", "gif", "webp"};
  int64_t max_file_size_mb = 50;
  int64_t max_memory_usage_mb = 0;  // 0: no limit
  int64_t port = 9000;
  std::string access_password;
  bool auth_enabled = false;
  std::map<std::string, int64_t> weights{{"filename", 3}, {"dirname", 2}};
  int64_t page_size = 20;
  ThumbnailConfig thumbnail;
};

}  // namespace ql
