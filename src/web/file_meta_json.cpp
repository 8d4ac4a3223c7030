/*
 * Copies one index record into a JSON object whose keys come out in the order of the assignments,
 * so moving a line changes the output. A negative root index becomes null, which keeps the key
 * present in every answer.
 */
#include "web/file_meta_json.h"

#include <string>

namespace ql::web {

nlohmann::ordered_json file_meta_json(const FileMeta& meta) {
  nlohmann::ordered_json j;
  j["abs_path"] = std::string(meta.abs_path());
  j["filename"] = std::string(meta.filename());
  j["dirname"] = std::string(meta.dirname());
  j["size"] = meta.size();
  j["file_format"] = std::string(meta.file_format());
  j["file_size_mb"] = meta.file_size_mb();
  j["modify_time"] = meta.modify_time();
  j["ctime"] = meta.ctime();
  j["mtime"] = meta.mtime();
  j["url"] = meta.url();
  j["thumb_url"] = meta.thumb_url();
  // A record built while no scan directory matched has no root.
  j["root_index"] =
      meta.root_index() < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(meta.root_index());
  j["rel_path"] = std::string(meta.rel_path());
  return j;
}

}  // namespace ql::web
