/*
 * Layers partial configurations field by field and turns the merged result into the complete
 * configuration. Each call of overlay lets `top` win, so the order of the calls sets the
 * precedence between sources. build_app_config then leaves AppConfig's own default wherever no
 * source set a value. An optional holding an empty text or list counts as set and overrides too.
 */
#include "config/merge.h"

#include "config/scan_dirs.h"

namespace ql {
namespace {

template <typename T>
void replace_if_set(std::optional<T>& base, const std::optional<T>& top) {
  if (top) base = top;
}

template <typename T>
void take_if_set(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// Entries a configured thumbnail record lacks default to "on, 320 by 320".
ThumbnailConfig effective_thumbnail(const std::optional<PartialThumbnail>& thumbnail) {
  if (!thumbnail) return ThumbnailConfig{};
  ThumbnailConfig effective;
  // A record that sets only a width still enables thumbnails; ThumbnailConfig's own default for
  // `enabled` counts only when there is no record.
  effective.enabled = thumbnail->enabled.value_or(true);
  take_if_set(effective.width, thumbnail->width);
  take_if_set(effective.height, thumbnail->height);
  return effective;
}

}  // namespace

void overlay(PartialConfig& base, const PartialConfig& top) {
  replace_if_set(base.project_name, top.project_name);
  replace_if_set(base.scan_dirs, top.scan_dirs);
  replace_if_set(base.image_formats, top.image_formats);
  replace_if_set(base.max_file_size_mb, top.max_file_size_mb);
  replace_if_set(base.max_memory_usage_mb, top.max_memory_usage_mb);
  replace_if_set(base.port, top.port);
  replace_if_set(base.access_password, top.access_password);
  replace_if_set(base.weights, top.weights);
  replace_if_set(base.page_size, top.page_size);
  // No merging inside the record: a base with width 200 under a top with only height 100 loses its
  // width.
  replace_if_set(base.thumbnail, top.thumbnail);
}

AppConfig build_app_config(const PartialConfig& merged) {
  AppConfig config;
  take_if_set(config.project_name, merged.project_name);
  config.scan_dirs_raw = merged.scan_dirs.value_or(std::vector<std::string>{});
  config.scan_dirs = normalise_scan_dirs(config.scan_dirs_raw);
  take_if_set(config.image_formats, merged.image_formats);
  take_if_set(config.max_file_size_mb, merged.max_file_size_mb);
  take_if_set(config.max_memory_usage_mb, merged.max_memory_usage_mb);
  take_if_set(config.port, merged.port);
  take_if_set(config.access_password, merged.access_password);
  // Must follow the line that takes the password.
  config.auth_enabled = !config.access_password.empty();
  take_if_set(config.weights, merged.weights);
  take_if_set(config.page_size, merged.page_size);
  config.thumbnail = effective_thumbnail(merged.thumbnail);
  return config;
}

}  // namespace ql
