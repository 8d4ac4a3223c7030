#include "web/record_json.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace ql::web {

std::string encode_url_path(std::string_view bytes) {
  static constexpr boost::urls::grammar::lut_chars kKept = boost::urls::unreserved_chars + '/';
  return boost::urls::encode(bytes, kKept);
}

namespace {

// What both routes of a record share after their prefix: its root index and encoded relative path.
std::string record_route(const FileMeta& meta) {
  return std::to_string(meta.root_index()) + "/" + encode_url_path(meta.rel_path());
}

}  // namespace

std::string image_url(const FileMeta& meta) { return "/image/" + record_route(meta); }

std::string thumb_url(const FileMeta& meta) { return "/thumb/" + record_route(meta); }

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
  std::string route = record_route(meta);  // encoded once for both URLs of every listed record
  j["url"] = "/image/" + route;
  j["thumb_url"] = "/thumb/" + route;
  // A record built while no scan directory matched has no root.
  j["root_index"] =
      meta.root_index() < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(meta.root_index());
  j["rel_path"] = std::string(meta.rel_path());
  return j;
}

nlohmann::ordered_json records_json(const std::vector<FileMetaPtr>& records) {
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const FileMetaPtr& record : records) listed.push_back(file_meta_json(*record));
  return listed;
}

}  // namespace ql::web
