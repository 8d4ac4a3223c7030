#pragma once
#include "config/app_config.h"
#include "config/partial_config.h"

namespace ql {

// Lays `top` over `base`: each field `top` sets replaces the field whole.
void overlay(PartialConfig& base, const PartialConfig& top);

// The effective configuration from the merged sources: defaults filled in, scan
// directories normalised (which may throw), authentication derived.
AppConfig build_app_config(const PartialConfig& merged);

}  // namespace ql
