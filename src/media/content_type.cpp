#include "media/content_type.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace ql::media {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jxl", "image/jxl"},
    {"jp2", "image/jp2"},
    {"psd", "image/vnd.adobe.photoshop"},
}};

constexpr std::array<std::string_view, 6> kThumbnailExtensions{"bmp", "gif", "jpg", "png", "jpeg", "webp"};

}  // namespace

std::string file_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first) return {};
  return to_lower(name.substr(dot + 1));
}

std::string_view content_type_for(std::string_view path) {
  std::string ext = file_extension(path);
  for (const auto& [known, type] : kContentTypes)
    if (ext == known) return type;
  return "application/octet-stream";
}

bool has_thumbnail_extension(std::string_view path) {
  std::string ext = file_extension(path);
  for (std::string_view known : kThumbnailExtensions)
    if (ext == known) return true;
  return false;
}

}  // namespace ql::media
