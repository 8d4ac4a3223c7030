#pragma once
// One index record as the API shows it: all thirteen keys, in record order.
#include <nlohmann/json.hpp>

#include "index/file_meta.h"

namespace ql::web {

nlohmann::ordered_json file_meta_json(const FileMeta& meta);

}  // namespace ql::web
