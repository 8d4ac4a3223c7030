#include "web/static_files.h"

#include "platform/paths.h"
#include "web/content_types.h"
#include "web/envelope.h"

namespace ql::web {
namespace {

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
  res.set(http::field::content_type, content_type_for(*file));
  res.set(http::field::cache_control, "no-cache");
  res.prepare_payload();
  return res;
}

}  // namespace ql::web
