#pragma once
// Reading back what the service gzip-compressed.
#include <string>

namespace ql::testing {

// The inflated bytes of one whole gzip stream; a marker text that equals no
// real body when `packed` is not one.
std::string gunzip(const std::string& packed);

}  // namespace ql::testing
