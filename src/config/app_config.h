#pragma once
// The configuration records: what one source sets, and the effective configuration
// built from all of them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql {

struct ThumbnailConfig {
  int64_t width = 320;
  int64_t height = 320;
};

// The effective configuration: built once at start-up, never changed afterwards,
// read by every thread without locking.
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
  // Host names answered besides IP literals, localhost and this machine's names;
  // lower case, without a port; "*" answers every name (behind a reverse proxy).
  std::vector<std::string> allowed_hosts;
};

// What one configuration source sets: only the fields whose keys it names.
struct PartialThumbnail {
  // THUMBNAIL_ENABLED is accepted and parsed, but nothing reads the switch: it
  // matters only as an entry that makes the record present (and so replace an
  // earlier one whole).
  std::optional<bool> enabled;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
};

struct PartialConfig {
  std::optional<std::string> project_name;
  std::optional<std::vector<std::string>> scan_dirs;
  std::optional<std::vector<std::string>> image_formats;
  std::optional<int64_t> max_file_size_mb;
  std::optional<int64_t> max_memory_usage_mb;
  std::optional<int64_t> port;
  std::optional<std::string> access_password;
  std::optional<std::map<std::string, int64_t>> weights;
  std::optional<int64_t> page_size;
  std::optional<PartialThumbnail> thumbnail;  // present only when it holds an entry
  std::optional<std::vector<std::string>> allowed_hosts;
};

}  // namespace ql
