#include "web/api_search.h"

#include "config/app_config.h"
#include "index/search_source.h"
#include "platform/console.h"
#include "web/envelope.h"
#include "web/pager.h"
#include "web/record_json.h"

namespace ql::web {

SearchResult search_for(const SearchRequest& request, const AppConfig& config, const IndexSnapshot& items,
                        SearchWorkers* workers) {
  // A page beyond 64 bits holds no records; page 0 gives the same empty window.
  return search(items, request.q, config.weights, request.page.value.value_or(0), config.page_size,
                filters_for(request, config.image_formats), SearchSplit{workers});
}

nlohmann::ordered_json search_data(const SearchRequest& request, const AppConfig& config,
                                   const SearchResult& found) {
  int64_t pages = total_pages(found.total, config.page_size);
  nlohmann::ordered_json data;
  data["q"] = request.q;
  data["total"] = found.total;
  data["results"] = records_json(found.page);
  data["page"] = page_echo(request.page);
  data["page_size"] = config.page_size;
  data["total_pages"] = pages;
  data["pages"] = page_numbers(request.page, pages);
  data["filters"] = filter_echo(request);
  return data;
}

Response api_search(RequestContext& ctx) {
  try {
    if (!require_auth(ctx)) return unauthorized(ctx);
    SearchRequest request = read_search_request(ctx.query);
    IndexSnapshot items = ctx.service.index.snapshot();
    const AppConfig& config = ctx.service.config;
    SearchResult found = search_for(request, config, items, ctx.service.search_workers);
    return api_response(ctx, 200, search_data(request, config, found), "搜索成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "搜索失败: " + describe_current_exception());
  }
}

}  // namespace ql::web
