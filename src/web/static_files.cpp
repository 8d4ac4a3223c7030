#include "web/static_files.h"

#include "platform/open_file.h"
#include "platform/paths.h"
#include "web/content_types.h"
#include "web/envelope.h"

namespace ql::web {

Response send_static_file(RequestContext& ctx) {
  FileBelowRoot file = open_below(real_path(ctx.service.resource_dir + "/static"), ctx.captures.at(0));
  if (file.refusal != OpenRefusal::none || !file.file)
    return http_error(ctx.request, http::status::not_found);
  boost::beast::file body;
  body.native_handle(file.file.release());
  FileResponse res{http::status::ok, ctx.request.version()};
  boost::beast::error_code ec;
  res.body().reset(std::move(body), ec);
  if (ec) return http_error(ctx.request, http::status::not_found);
  res.set(http::field::content_type, content_type_for(file.real_path));
  res.set(http::field::cache_control, "no-cache");
  res.prepare_payload();
  return res;
}

}  // namespace ql::web
