/*
 * Derives a lower-cased extension from a path and looks it up, either for a content type or in the
 * thumbnail list.
 */
#include "media/content_type.h"

#include <array>

#include "util/text.h"
#include "web/static_files.h"

namespace ql::media {
namespace {

constexpr std::array<std::string_view, 6> kThumbnailExtensions{"bmp", "gif", "jpg", "png", "jpeg", "webp"};

}  // namespace

std::string file_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  std::size_t dot = name.rfind('.');
  // A last dot before the first other character is a leading one. In "..x.PNG" first is 2 and dot
  // is 3, giving "png"; "x." gives an empty extension.
  if (dot == std::string_view::npos || dot < first) return {};
  return to_lower(name.substr(dot + 1));
}

std::string_view content_type_for(std::string_view path) {
  return web::image_content_type(file_extension(path)).value_or("application/octet-stream");
}

bool has_thumbnail_extension(std::string_view path) {
  std::string ext = file_extension(path);
  for (std::string_view known : kThumbnailExtensions)
    if (ext == known) return true;
  return false;
}

}  // namespace ql::media
