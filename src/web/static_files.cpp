#include "web/static_files.h"

#include "platform/filesystem.h"
#include "platform/paths.h"
#include "web/compression.h"
#include "web/content_types.h"
#include "web/envelope.h"
#include "web/validators.h"

namespace ql::web {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The real path of the requested file when it is a regular file inside the static directory.
std::optional<std::string> contained_file(const std::string& static_dir, const std::string& relative) {
  std::string root = real_path(static_dir);
  std::string target = real_path(root + "/" + relative);
  if (!target.starts_with(root + "/") || !is_regular_file(target)) return std::nullopt;
  return target;
}

}  // namespace

Response send_static_file(RequestContext& ctx) {
  auto file = contained_file(ctx.service.resource_dir + "/static", ctx.captures.at(0));
  if (!file) return http_error(ctx.request, http::status::not_found);
  FileResponse res{http::status::ok, ctx.request.version()};
  boost::beast::error_code ec;
  res.body().open(file->c_str(), boost::beast::file_mode::scan, ec);
  if (ec) return http_error(ctx.request, http::status::not_found);
  // Validators of the file that was opened, so that they describe the bytes sent.
  std::optional<FileStatus> status = stat_open_file(res.body().file().native_handle());
  if (!status) return http_error(ctx.request, http::status::not_found);
  std::string etag = file_etag(static_cast<std::uint64_t>(status->size), status->modify_time_ns);
  std::int64_t mtime_seconds = status->modify_time_ns / kNanosPerSecond;
  std::string last_modified = http_date(mtime_seconds);
  std::string_view content_type = content_type_for(*file);
  if (is_not_modified(ctx.request, etag, mtime_seconds)) {
    EmptyResponse unchanged = not_modified(ctx.request, etag, last_modified);
    unchanged.set(http::field::cache_control, "no-cache");
    if (may_compress(content_type)) unchanged.set(http::field::vary, "Accept-Encoding");
    return unchanged;
  }
  res.set(http::field::content_type, content_type);
  // Always asked again, answered with 304 while unchanged: an updated front end shows at once.
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::etag, etag);
  res.set(http::field::last_modified, last_modified);
  res.prepare_payload();
  return res;
}

}  // namespace ql::web
