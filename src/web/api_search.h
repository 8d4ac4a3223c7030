#pragma once
// GET /api/search: the search a request asks for, and its answer: one page of
// records, the pager's numbers and the request's echo.
#include <nlohmann/json.hpp>

#include "index/record_chunk.h"
#include "search/search.h"
#include "web/request_context.h"
#include "web/search_params.h"

namespace ql::web {

// GET /api/search (guarded).
Response api_search(RequestContext& ctx);

// The search `request` asks for over `items`, split across `workers` when given.
SearchResult search_for(const SearchRequest& request, const AppConfig& config, const IndexSnapshot& items,
                        SearchWorkers* workers);

// The answer's data for what the search found.
nlohmann::ordered_json search_data(const SearchRequest& request, const AppConfig& config,
                                   const SearchResult& found);

}  // namespace ql::web
