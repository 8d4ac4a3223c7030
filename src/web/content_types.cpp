/*
 * Finds content types by extension in two constant tables, each scanned from the top.
 * content_type_for cuts the extension from a path and tries the front-end table first, then
 * image_content_type, which also serves callers that want pictures only.
 */
#include "web/content_types.h"

#include <array>
#include <string>
#include <utility>

#include "util/text.h"

namespace ql::web {
namespace {

using TypeTable = std::pair<std::string_view, std::string_view>;

// The size must match the number of rows: a larger one would add empty pairs at the end, and an
// empty extension would match them.
constexpr std::array<TypeTable, 17> kImageTypes{{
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

// Only the front end's own files are served with these; library files never are,
// so a page or script placed in a scan directory cannot run on this origin.
constexpr std::array<TypeTable, 11> kFrontEndTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
}};

}  // namespace

std::optional<std::string_view> image_content_type(std::string_view lower_extension) {
  for (const auto& [ext, type] : kImageTypes)
    if (ext == lower_extension) return type;
  return std::nullopt;
}

std::string_view content_type_for(std::string_view file_name) {
  // Directories go first, so the dot in "v1.2/readme" is not taken for the start of an extension.
  size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  size_t dot = file_name.rfind('.');
  // A name such as ".css" counts as having no extension, while "app.min.JS" gives "js" from its
  // last dot.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension = ascii_lower(file_name.substr(dot + 1));
  for (const auto& [ext, type] : kFrontEndTypes)
    if (ext == extension) return type;
  // The returned view points at a string literal, not at the local `extension`, so it stays valid
  // after the return.
  return image_content_type(extension).value_or("application/octet-stream");
}

}  // namespace ql::web
