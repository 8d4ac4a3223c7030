/*
 * Serves an image from the configured scan directories to an authenticated client, for viewing or,
 * on request, as a download.
 */
#include "config/app_config.h"
#include "media/content_type.h"
#include "media/endpoints.h"
#include "media/file_answer.h"
#include "media/target_path.h"
#include "platform/paths.h"
#include "web/envelope.h"

namespace ql::media {

web::Response image(web::RequestContext& ctx) {
  try {
    // Checked before the path is opened, so an unauthenticated client cannot learn which files
    // exist.
    if (!web::require_auth(ctx)) return web::unauthorized(ctx);
    FileBelowRoot target =
        open_target(ctx.service.APP_CFG->scan_dirs, ctx.captures.at(0), ctx.captures.at(1));
    if (target.refusal != OpenRefusal::none) return refusal_answer(ctx.request, target.refusal);
    FileAnswerOptions options{content_type_for(target.real_path), std::nullopt};
    // Any non-empty value asks for a download, even `download=0`.
    if (!ctx.first_query("download").value_or("").empty())
      options.disposition = attachment_disposition(base_name(target.real_path));
    return conditional_file_answer(ctx.request, std::move(target), options);
  } catch (...) {
    return web::api_response(ctx, 500, {}, "图片访问失败: " + web::describe_current_exception());
  }
}

}  // namespace ql::media
