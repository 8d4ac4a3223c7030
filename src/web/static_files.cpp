#include "web/static_files.h"

#include "platform/open_file.h"
#include "platform/paths.h"
#include "web/compression.h"
#include "web/content_types.h"
#include "web/envelope.h"
#include "web/validators.h"

namespace ql::web {

Response send_static_file(RequestContext& ctx) {
  FileBelowRoot file = open_below(real_path(ctx.service.resource_dir + "/static"), ctx.captures.at(0));
  if (file.refusal != OpenRefusal::none || !file.file)
    return http_error(ctx.request, http::status::not_found);
  // Validators of the file that was opened, so that they describe the bytes sent.
  std::string etag = file_etag(file.status);
  std::int64_t mtime_seconds = file.status.modified.sec;
  std::string last_modified = http_date(mtime_seconds);
  std::string_view content_type = content_type_for(file.real_path);
  if (is_not_modified(ctx.request, etag, mtime_seconds)) {
    EmptyResponse unchanged = not_modified(ctx.request, etag, last_modified);
    unchanged.set(http::field::cache_control, "no-cache");
    if (may_compress(content_type)) unchanged.set(http::field::vary, "Accept-Encoding");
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
