#include "web/static_files.h"

#include <array>
#include <string>
#include <utility>

#include "platform/open_file.h"
#include "platform/paths.h"
#include "server/compression.h"
#include "server/validators.h"
#include "util/text.h"
#include "web/envelope.h"

namespace ql::web {

namespace {

using TypeTable = std::pair<std::string_view, std::string_view>;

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

namespace {

// The content type of a front-end file by the extension of its name, compared in
// lower case; application/octet-stream for extensions not in the tables.
std::string_view content_type_for(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension = ascii_lower(file_name.substr(dot + 1));
  for (const auto& [ext, type] : kFrontEndTypes)
    if (ext == extension) return type;
  return image_content_type(extension).value_or("application/octet-stream");
}

}  // namespace

Response send_static_file(RequestContext& ctx) {
  FileBelowRoot file = open_below(real_path(ctx.service.resource_dir + "/static"), ctx.captures.at(0));
  if (file.refusal != OpenRefusal::none || !file.file)
    return http_error(ctx.request, http::status::not_found);
  // Validators of the file that was opened, so that they describe the bytes sent.
  std::string etag = server::file_etag(file.status);
  std::int64_t mtime_seconds = file.status.modified.sec;
  std::string last_modified = server::http_date(mtime_seconds);
  std::string_view content_type = content_type_for(file.real_path);
  if (server::is_not_modified(ctx.request, etag, mtime_seconds)) {
    EmptyResponse unchanged = server::not_modified(ctx.request, etag, last_modified);
    unchanged.set(http::field::cache_control, "no-cache");
    if (server::may_compress(content_type)) unchanged.set(http::field::vary, "Accept-Encoding");
    return unchanged;
  }
  boost::beast::file body;
  body.native_handle(file.file.release());
  FileResponse res{http::status::ok, ctx.request.version()};
  boost::beast::error_code ec;
  res.body().reset(std::move(body), ec);
  if (ec) return http_error(ctx.request, http::status::not_found);
  res.set(http::field::content_type, content_type);
  // Always asked again, answered with 304 while unchanged: an updated front end shows at once.
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::etag, etag);
  res.set(http::field::last_modified, last_modified);
  res.prepare_payload();
  return res;
}

}  // namespace ql::web
