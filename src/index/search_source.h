#pragma once
// What readers of the index need of it: a snapshot of its records and its
// statistics. Searching and the statistics answer see this, never the index's
// updating side.
#include <cstdint>

#include "index/record_table.h"

namespace ql {

struct BasicStats {
  int64_t images_count = 0;
  int64_t total_size = 0;  // bytes
};

struct MemoryStatus {
  double process_memory_mb = 0;  // rounded to two decimals
  int64_t max_memory_usage_mb = 0;
  bool scan_paused_due_to_memory = false;
};

class SearchSource {
 public:
  virtual ~SearchSource() = default;
  // Not const: the index may bring its search columns up to date first.
  virtual IndexSnapshot snapshot() = 0;
  virtual BasicStats basic_stats() const = 0;
  virtual MemoryStatus memory_status() const = 0;
};

}  // namespace ql
