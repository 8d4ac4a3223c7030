#include "web/api_info.h"

#include "config/app_config.h"
#include "index/search_source.h"
#include "platform/console.h"
#include "util/text.h"
#include "web/envelope.h"

namespace ql::web {

namespace {

nlohmann::json stats_data(const AppConfig& config, const SearchSource& indexer) {
  BasicStats basic = indexer.basic_stats();
  MemoryStatus memory = indexer.memory_status();
  double total_mb = static_cast<double>(basic.total_size) / 1024 / 1024;
  return {
      {"images_count", basic.images_count},
      {"total_size_mb", round_half_even(total_mb, 2)},
      {"scan_dirs_effective", config.scan_dirs},
      {"scan_dirs_config", config.scan_dirs_raw},
      {"image_formats", config.image_formats},
      {"process_memory_mb", memory.process_memory_mb},
      {"max_memory_usage_mb", memory.max_memory_usage_mb},
      {"scan_paused_due_to_memory", memory.scan_paused_due_to_memory},
  };
}

}  // namespace

ConfigEnvelopes::ConfigEnvelopes(const AppConfig& config) {
  auto text = [&](bool authed) {
    nlohmann::json data = {
        {"project_name", config.project_name},
        {"auth_enabled", config.auth_enabled},
        {"image_formats", config.image_formats},
        {"page_size", config.page_size},
        {"authed", authed},
    };
    return envelope_text(200, std::move(data), "获取配置成功");
  };
  logged_out_ = text(false);
  logged_in_ = text(true);
}

Response api_config(RequestContext& ctx) {
  try {
    return envelope_answer(ctx, ctx.service.config_envelopes.for_session(ctx.session.authed()));
  } catch (...) {
    return api_response(ctx, 500, {}, "获取配置失败: " + describe_current_exception());
  }
}

Response api_stats(RequestContext& ctx) {
  try {
    if (!require_auth(ctx)) return unauthorized(ctx);
    return api_response(ctx, 200, stats_data(ctx.service.config, ctx.service.index), "获取统计信息成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "获取统计信息失败: " + describe_current_exception());
  }
}

Response stats(RequestContext& ctx) { return api_stats(ctx); }

}  // namespace ql::web
