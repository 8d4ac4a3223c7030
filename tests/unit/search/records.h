#pragma once
// Small record fixtures for the search tests.
#include <cstdint>
#include <string>
#include <vector>

#include "index/file_meta.h"
#include "index/snapshot.h"

namespace ql::testing {

struct Rec {
  std::string filename;
  std::string dirname = "photos";
  double modify_time = 0;
  int64_t size = 0;
  std::string file_format = "";  // from the file name's extension when empty
};

inline FileMetaPtr make_record(const Rec& r) {
  FileMeta::Fields f;
  f.filename = r.filename;
  f.dirname = r.dirname;
  f.abs_path = "/lib/" + r.dirname + "/" + r.filename;
  f.rel_path = r.dirname + "/" + r.filename;
  auto dot = r.filename.rfind('.');
  f.file_format = !r.file_format.empty()     ? r.file_format
                  : dot == std::string::npos ? std::string()
                                             : r.filename.substr(dot + 1);
  f.size = r.size;
  f.modify_time = r.modify_time;
  f.change_time = r.modify_time;
  f.root_index = 0;
  return FileMeta::make(f);
}

inline std::vector<FileMetaPtr> make_records(const std::vector<Rec>& recs) {
  std::vector<FileMetaPtr> out;
  for (const Rec& r : recs) out.push_back(make_record(r));
  return out;
}

inline IndexSnapshot snapshot_of(const std::vector<Rec>& recs) {
  return IndexSnapshot::from_records(make_records(recs));
}

inline std::vector<std::string> filenames(const std::vector<FileMetaPtr>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.emplace_back(r->filename());
  return out;
}

}  // namespace ql::testing
