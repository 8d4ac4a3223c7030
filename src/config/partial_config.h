#pragma once
// What one configuration source sets: only the fields whose keys it names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql {

struct PartialThumbnail {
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
};

}  // namespace ql
