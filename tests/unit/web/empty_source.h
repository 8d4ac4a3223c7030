#pragma once
// An index with no records, for handlers that never look into it.
#include "index/search_source.h"

namespace ql::testing {

class EmptySource : public SearchSource {
 public:
  IndexSnapshot snapshot() override { return {}; }
  BasicStats basic_stats() const override { return {}; }
  MemoryStatus memory_status() const override { return {}; }
};

}  // namespace ql::testing
