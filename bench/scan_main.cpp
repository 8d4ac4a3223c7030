// Runs the initial scan of the given directories and nothing else, then prints
// the resident memory before and after:
//   scan_main DIR...            scan, then print the memory figures
//   scan_main --quiet DIR...    scan only (for timing)
#include <cstdio>
#include <cstring>
#include <string>

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "platform/paths.h"
#include "platform/resources.h"

int main(int argc, char** argv) {
  bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
  ql::AppConfig config;
  for (int i = quiet ? 2 : 1; i < argc; ++i) config.scan_dirs.push_back(ql::real_path(argv[i]));
  if (config.scan_dirs.empty()) {
    std::fprintf(stderr, "usage: scan_main [--quiet] DIR...\n");
    return 2;
  }
  int64_t before = ql::resident_memory_bytes().value_or(0);
  ql::FileIndexer indexer(config);
  indexer.initial_scan();
  // Include the chunks that a first search would build.
  size_t records = indexer.snapshot().size();
  int64_t after = ql::resident_memory_bytes().value_or(0);
  if (!quiet)
    std::printf("records=%zu rss_before=%lld rss_after=%lld rss_delta=%lld\n", records,
                static_cast<long long>(before), static_cast<long long>(after),
                static_cast<long long>(after - before));
  return 0;
}
