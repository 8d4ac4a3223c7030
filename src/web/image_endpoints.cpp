#include "web/image_endpoints.h"

#include <array>
#include <optional>

#include "config/app_config.h"
#include "media/thumbnailer.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "server/file_answer.h"
#include "server/validators.h"
#include "util/text.h"
#include "web/envelope.h"
#include "web/static_files.h"

namespace ql::web {
namespace {

using media::Box;

constexpr std::array<std::string_view, 6> kThumbnailExtensions{"bmp", "gif", "jpg", "png", "jpeg", "webp"};

// A box side of zero or below would make an empty image; it counts as the default.
constexpr std::int64_t kDefaultBoxSide = 320;

Box thumbnail_box(const AppConfig& config) {
  auto side = [](std::int64_t value) { return value <= 0 ? kDefaultBoxSide : value; };
  return {side(config.thumbnail.width), side(config.thumbnail.height)};
}

StringResponse jpeg_answer(const Request& request, std::string bytes) {
  StringResponse res{http::status::ok, request.version()};
  res.set(http::field::content_type, "image/jpeg");
  res.body() = std::move(bytes);
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  return res;
}

// Read anew each time: replacing static/default.png takes effect at once.
Response placeholder_answer(const RequestContext& ctx, const Box& box) {
  FileBelowRoot file = open_below(real_path(ctx.service.resource_dir + "/static"), "default.png");
  if (file.refusal == OpenRefusal::none)
    return server::whole_file_answer(ctx.request, std::move(file), "image/png");
  return jpeg_answer(ctx.request, media::generated_placeholder(box));
}

bool browser_has(const Request& request, const std::string& etag) {
  auto inm = request.find(http::field::if_none_match);
  return inm != request.end() && server::etag_list_matches(inm->value(), etag);
}

Response thumbnail_answer(const RequestContext& ctx, const FileBelowRoot& target, const Box& box) {
  if (!target.file || !has_thumbnail_extension(target.real_path)) return placeholder_answer(ctx, box);
  std::string etag = server::thumbnail_etag(target.status, box.width, box.height);
  if (browser_has(ctx.request, etag)) return server::not_modified(ctx.request, etag, std::nullopt);
  std::optional<std::string> jpeg;
  if (!ctx.slow) {
    jpeg = media::make_thumbnail(target.file.fd(), box);
  } else {
    // On a slow worker a decode waiting for memory gives its worker back.
    media::ThumbnailAttempt attempt = media::attempt_thumbnail(target.file.fd(), box, ctx.slow->may_defer);
    if (attempt.room_needed > 0) {
      ctx.slow->defer = [bytes = attempt.room_needed](std::function<void(server::WaitEnd)> wake) {
        media::shared_decode_budget().when_room(bytes, [wake = std::move(wake)](bool room) {
          wake(room ? server::WaitEnd::ready : server::WaitEnd::given_up);
        });
      };
      return StringResponse{};
    }
    jpeg = std::move(attempt.jpeg);
  }
  if (!jpeg) return placeholder_answer(ctx, box);
  StringResponse res = jpeg_answer(ctx.request, std::move(*jpeg));
  res.set(http::field::etag, etag);
  return res;
}

}  // namespace

bool has_thumbnail_extension(std::string_view path) {
  std::string ext = file_extension(path);
  for (std::string_view known : kThumbnailExtensions)
    if (ext == known) return true;
  return false;
}

FileBelowRoot open_target(const std::vector<std::string>& scan_dirs, const std::string& root_idx,
                          const std::string& relp) {
  std::optional<std::size_t> index = parse_whole<std::size_t>(root_idx);
  if (!index || *index >= scan_dirs.size()) {
    FileBelowRoot refused;
    refused.refusal = OpenRefusal::not_found;
    return refused;
  }
  return open_below(scan_dirs[*index], relp);
}

namespace {

// Both routes answer the file their captures name: after the login check and
// the refusals of a path outside the root or a missing file, `answer` makes the
// answer from the opened file; a failure answers the envelope 500 with `failure`
// before its reason.
template <class Answer>
Response answer_for_target(RequestContext& ctx, std::string_view failure, Answer&& answer) {
  try {
    if (!require_auth(ctx)) return unauthorized(ctx);
    FileBelowRoot target = open_target(ctx.service.config.scan_dirs, ctx.captures.at(0), ctx.captures.at(1));
    if (target.refusal != OpenRefusal::none) return server::refusal_answer(ctx.request, target.refusal);
    return answer(std::move(target));
  } catch (...) {
    return api_response(ctx, 500, {}, std::string(failure) + describe_current_exception());
  }
}

}  // namespace

Response image(RequestContext& ctx) {
  return answer_for_target(ctx, "图片访问失败: ", [&](FileBelowRoot target) -> Response {
    // Library files get a picture type or none: never a front-end type such as HTML.
    std::string_view content_type =
        image_content_type(file_extension(target.real_path)).value_or("application/octet-stream");
    server::FileAnswerOptions options{content_type, std::nullopt};
    if (!ctx.first_query("download").value_or("").empty())
      options.disposition = server::attachment_disposition(base_name(target.real_path));
    return server::conditional_file_answer(ctx.request, std::move(target), options);
  });
}

Response thumb(RequestContext& ctx) {
  return answer_for_target(ctx, "缩略图生成失败: ", [&](FileBelowRoot target) -> Response {
    return thumbnail_answer(ctx, target, thumbnail_box(ctx.service.config));
  });
}

}  // namespace ql::web
