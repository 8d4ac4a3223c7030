#pragma once
// An index record as every listing of the API shows it: its JSON, with the
// routes of its file and its thumbnail.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_meta.h"

namespace ql::web {

// One index record as the API shows it: all thirteen keys, in record order.
nlohmann::ordered_json file_meta_json(const FileMeta& meta);

// The records of a listing, in its order.
nlohmann::ordered_json records_json(const std::vector<FileMetaPtr>& records);

// The routes of a record's file and thumbnail: /image/{root_index}/{encoded rel_path}
// and /thumb/{root_index}/{encoded rel_path}.
std::string image_url(const FileMeta& meta);
std::string thumb_url(const FileMeta& meta);

// Percent-encodes UTF-8 bytes, keeping ASCII letters, digits and "-._~/".
std::string encode_url_path(std::string_view bytes);

}  // namespace ql::web
