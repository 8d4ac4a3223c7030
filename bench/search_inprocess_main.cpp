// The search endpoint's work without the HTTP layer, over a library on disk:
// the same configuration, request parsing, search (split across as many
// helpers) and answer building as the server, timed per stage so that the
// server's latency can be set beside it.
//   search_inprocess_main DIR REPEATS SECONDS QUERY...   ("" is the empty query)
// Runs each query at least REPEATS times and for at least SECONDS, so that on a
// shared machine it sees the same spread of load as a timed HTTP run.
// Prints, per query: the matching records, then the median milliseconds of
//   search  snapshot + search
//   data    search + the answer's data object
//   body    data + the envelope serialised as the server sends it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/load_config.h"
#include "index/file_indexer.h"
#include "platform/resources.h"
#include "search/search.h"
#include "web/api_search.h"

namespace {

using Clock = std::chrono::steady_clock;

struct StageTimes {
  std::vector<double> search_ms, data_ms, body_ms;
  size_t total = 0;
  size_t body_bytes = 0;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

ql::web::QueryParams query_params(const std::string& q) {
  // The server sees no `q` at all for the empty query.
  if (q.empty()) return {};
  return {{"q", q}};
}

std::string envelope_body(nlohmann::ordered_json data) {
  nlohmann::ordered_json envelope = {{"code", 200}, {"data", std::move(data)}, {"message", "搜索成功"}};
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void run_once(ql::FileIndexer& indexer, const ql::AppConfig& config, ql::SearchWorkers& workers,
              const std::string& q, StageTimes& times) {
  Clock::time_point start = Clock::now();
  ql::web::SearchRequest request = ql::web::read_search_request(query_params(q));
  ql::IndexSnapshot items = indexer.snapshot();
  ql::SearchResult found = ql::web::search_for(request, config, items, &workers);
  Clock::time_point searched = Clock::now();
  nlohmann::ordered_json data = ql::web::search_data(request, config, found);
  Clock::time_point built = Clock::now();
  std::string body = envelope_body(std::move(data));
  Clock::time_point serialised = Clock::now();
  times.search_ms.push_back(ms_between(start, searched));
  times.data_ms.push_back(ms_between(start, built));
  times.body_ms.push_back(ms_between(start, serialised));
  times.total = found.total;
  times.body_bytes = body.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: search_inprocess_main DIR REPEATS SECONDS QUERY...\n");
    return 2;
  }
  int repeats = std::max(1, std::atoi(argv[2]));
  std::chrono::duration<double> min_time(std::max(0.0, std::atof(argv[3])));
  ql::AppConfig config = ql::load_config({std::string("SCAN_DIRS=") + argv[1]});
  ql::FileIndexer indexer(config);
  indexer.initial_scan();
  ql::SearchWorkers workers(std::max(ql::usable_processors(), 1u) - 1);  // as the service has them
  std::printf("records=%zu weights.filename=%lld weights.dirname=%lld page_size=%lld\n",
              indexer.snapshot().size(), static_cast<long long>(config.weights["filename"]),
              static_cast<long long>(config.weights["dirname"]), static_cast<long long>(config.page_size));
  for (int i = 4; i < argc; ++i) {
    std::string q = argv[i];
    StageTimes warmup, times;
    run_once(indexer, config, workers, q, warmup);  // the first snapshot builds every chunk
    Clock::time_point start = Clock::now();
    for (int r = 0; r < repeats || Clock::now() - start < min_time; ++r) run_once(indexer, config, workers, q, times);
    std::printf("query=\"%s\" runs=%zu total=%zu body_bytes=%zu search_ms=%.3f data_ms=%.3f body_ms=%.3f\n",
                q.c_str(), times.search_ms.size(), times.total, times.body_bytes, median(times.search_ms),
                median(times.data_ms), median(times.body_ms));
    std::fflush(stdout);
  }
  return 0;
}
