#include "web/api_search.h"

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "search/search.h"
#include "web/envelope.h"
#include "web/file_meta_json.h"
#include "web/search_params.h"

namespace ql::web {
namespace {

nlohmann::ordered_json results_json(const std::vector<FileMetaPtr>& page) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const FileMetaPtr& record : page) results.push_back(file_meta_json(*record));
  return results;
}

nlohmann::ordered_json search_data(const SearchRequest& request, const AppConfig& config,
                                   const IndexSnapshot& items) {
  // A page beyond 64 bits holds no records; page 0 gives the same empty window.
  SearchResult found = search(items, request.q, config.weights, request.page.value.value_or(0),
                              config.page_size, filters_for(request, config.image_formats));
  int64_t pages = total_pages(found.total, config.page_size);
  nlohmann::ordered_json data;
  data["q"] = request.q;
  data["total"] = found.total;
  data["results"] = results_json(found.page);
  data["page"] = page_echo(request.page);
  data["page_size"] = config.page_size;
  data["total_pages"] = pages;
  data["pages"] = page_numbers(request.page, pages);
  data["filters"] = filter_echo(request);
  return data;
}

}  // namespace

Response api_search(RequestContext& ctx) {
  try {
    if (!require_auth(ctx)) return unauthorized(ctx);
    SearchRequest request = read_search_request(ctx.query);
    IndexSnapshot items = ctx.service.INDEXER->snapshot();
    return api_response(ctx, 200, search_data(request, *ctx.service.APP_CFG, items), "搜索成功");
  } catch (...) {
    return api_response(ctx, 500, {}, "搜索失败: " + describe_current_exception());
  }
}

}  // namespace ql::web
