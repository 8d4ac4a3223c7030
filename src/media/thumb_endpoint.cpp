/*
 * Answers a thumbnail request: after the authorisation check, the captured root index and path
 * become an open file, whose status and box give the entity tag. A matching If-None-Match ends the
 * work before any decoding; otherwise the file is decoded and sent as JPEG. A file without a
 * thumbnail extension, or one that yields no thumbnail, gets a placeholder, while a refused path
 * gets the refusal answer. Exceptions on the way become a 500 answer.
 */
#include "config/app_config.h"
#include "media/content_type.h"
#include "media/endpoints.h"
#include "media/file_answer.h"
#include "media/target_path.h"
#include "media/thumbnailer.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "web/envelope.h"
#include "web/validators.h"

namespace ql::media {
namespace {

namespace http = boost::beast::http;

// A box side of zero or below would make an empty image; it counts as the default.
constexpr std::int64_t kDefaultBoxSide = 320;

Box thumbnail_box(const AppConfig& config) {
  auto side = [](std::int64_t value) { return value <= 0 ? kDefaultBoxSide : value; };
  return {side(config.thumbnail.width), side(config.thumbnail.height)};
}

web::StringResponse jpeg_answer(const web::Request& request, std::string bytes) {
  web::StringResponse res{http::status::ok, request.version()};
  res.set(http::field::content_type, "image/jpeg");
  res.body() = std::move(bytes);
  res.keep_alive(request.keep_alive());
  // Derives the length header from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

// Read anew each time: replacing static/default.png takes effect at once.
web::Response placeholder_answer(const web::RequestContext& ctx, const Box& box) {
  FileBelowRoot file = open_below(real_path(ctx.service.resource_dir + "/static"), "default.png");
  // The file goes out at its own size; only the generated JPEG follows the box.
  if (file.refusal == OpenRefusal::none) return whole_file_answer(ctx.request, std::move(file), "image/png");
  return jpeg_answer(ctx.request, generated_placeholder(box));
}

bool browser_has(const web::Request& request, const std::string& etag) {
  auto inm = request.find(http::field::if_none_match);
  return inm != request.end() && web::etag_list_matches(inm->value(), etag);
}

web::Response thumbnail_answer(const web::RequestContext& ctx, const FileBelowRoot& target, const Box& box) {
  if (!target.file || !has_thumbnail_extension(target.real_path)) return placeholder_answer(ctx, box);
  // The box already has its defaults filled in, so a configured width of 0 gives the same tag as
  // 320.
  std::string etag = web::thumbnail_etag(target.status, box.width, box.height);
  if (browser_has(ctx.request, etag)) return web::not_modified(ctx.request, etag, std::nullopt);
  std::optional<std::string> jpeg = make_thumbnail(target.file.fd(), box);
  if (!jpeg) return placeholder_answer(ctx, box);
  web::StringResponse res = jpeg_answer(ctx.request, std::move(*jpeg));
  res.set(http::field::etag, etag);
  return res;
}

}  // namespace

web::Response thumb(web::RequestContext& ctx) {
  try {
    if (!web::require_auth(ctx)) return web::unauthorized(ctx);
    // at() throws when a capture is missing, which ends in the handler below.
    FileBelowRoot target =
        open_target(ctx.service.APP_CFG->scan_dirs, ctx.captures.at(0), ctx.captures.at(1));
    if (target.refusal != OpenRefusal::none) return refusal_answer(ctx.request, target.refusal);
    return thumbnail_answer(ctx, target, thumbnail_box(*ctx.service.APP_CFG));
  } catch (...) {
    return web::api_response(ctx, 500, {}, "缩略图生成失败: " + web::describe_current_exception());
  }
}

void init_image_library(const char* argv0) { start_image_library(argv0); }

}  // namespace ql::media
