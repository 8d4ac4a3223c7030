/*
 * Maps the raw key/value text of one source to typed optional fields. Each key is looked up on its
 * own, so the order of the pairs has no effect, and a key that is missing leaves its field unset
 * for other sources to fill.
 */
#include "config/key_table.h"

#include "config/value_rules.h"
#include "util/text.h"

namespace ql {
namespace {

using Values = std::map<std::string, std::string>;

// The result points into the map and is valid only while that entry exists.
const std::string* find(const Values& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

void set_number(const Values& values, const std::string& key, int64_t fallback,
                std::optional<int64_t>& field) {
  // The fallback covers only a value that is present but does not parse: MAX_FILE_SIZE_MB=abc
  // gives 50, and no such key gives an unset field.
  if (const std::string* value = find(values, key)) field = parse_number(*value).value_or(fallback);
}

std::vector<std::string> lower_all(std::vector<std::string> items) {
  for (std::string& item : items) item = to_lower(item);
  return items;
}

std::optional<PartialThumbnail> convert_thumbnail(const Values& values) {
  PartialThumbnail thumbnail;
  if (const std::string* value = find(values, "THUMBNAIL_ENABLED")) thumbnail.enabled = parse_bool(*value);
  if (const std::string* value = find(values, "THUMBNAIL_WIDTH")) thumbnail.width = parse_integer(*value);
  if (const std::string* value = find(values, "THUMBNAIL_HEIGHT")) thumbnail.height = parse_integer(*value);
  // Keeps the record absent unless it holds an entry, because layering replaces a present record
  // as a whole.
  if (!thumbnail.enabled && !thumbnail.width && !thumbnail.height) return std::nullopt;
  return thumbnail;
}

}  // namespace

PartialConfig convert_keys(const Values& values, int64_t port_fallback) {
  PartialConfig config;
  if (const std::string* value = find(values, "PROJECT_NAME")) config.project_name = *value;
  if (const std::string* value = find(values, "SCAN_DIRS")) config.scan_dirs = parse_list(*value);
  // Formats are lower-cased here, so JPG and jpg configure the same entry.
  if (const std::string* value = find(values, "IMAGE_FORMATS"))
    config.image_formats = lower_all(parse_list(*value));
  set_number(values, "MAX_FILE_SIZE_MB", 50, config.max_file_size_mb);
  set_number(values, "MAX_MEMORY_USAGE_MB", 0, config.max_memory_usage_mb);
  set_number(values, "PORT", port_fallback, config.port);
  if (const std::string* value = find(values, "ACCESS_PASSWORD")) config.access_password = *value;
  if (const std::string* value = find(values, "WEIGHTS")) config.weights = parse_weights(*value);
  set_number(values, "PAGE_SIZE", 20, config.page_size);
  config.thumbnail = convert_thumbnail(values);
  return config;
}

}  // namespace ql
