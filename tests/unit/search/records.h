#pragma once
// Small record fixtures for the search tests, and the search written against
// the records alone, which the column scans must agree with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/file_meta.h"
#include "index/record_table.h"
#include "search/search.h"
#include "util/text.h"

namespace ql::testing {

// Tests fill this by position, as in {"a.jpg", "d", 5}, so changing the order of the fields
// changes what those rows mean.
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
  // The extension keeps its case, so "IMG.PNG" gives "PNG"; record_passes lower-cases it when
  // comparing. A name without a dot gets an empty format.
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

// Formats in mixed case and words of several scripts, for random libraries.
inline const char* const kFormats[] = {"jpg", "JPG", "jpeg", "png", "Png", "gif", "ΓΙΦ", ""};
inline const char* const kWords[] = {"cat", "Dog", "ΟΔΟΣ", "猫", "a b", "x", "IMG"};

// A random library as a walk gives it: runs of records from one folder (some
// folders without a name), with strays between them; `time(rng, i)` dates the
// i-th record.
template <typename Time>
std::vector<FileMetaPtr> random_library(std::mt19937& rng, size_t count, Time&& time) {
  std::vector<FileMetaPtr> records;
  std::vector<FolderPtr> folders;
  for (int i = 0; i < 40; ++i) {
    std::string name = std::string(kWords[rng() % 7]) + kWords[rng() % 7];
    folders.push_back(Folder::make("/lib/" + std::to_string(i) + "/" + name, rng() % 9 ? name : ""));
  }
  for (size_t i = 0; i < count; ++i) {
    const FolderPtr& folder = folders[(i / 50 + (rng() % 10 == 0 ? rng() : 0)) % folders.size()];
    FileMeta::Fields f;
    f.filename = std::string(kWords[rng() % 7]) + std::to_string(i) + kWords[rng() % 7] + ".x";
    f.dirname = std::string(folder->name());
    f.abs_path = std::string(folder->path()) + "/" + f.filename;
    f.rel_path = f.filename;
    f.file_format = kFormats[rng() % 8];
    f.size = int64_t(rng() % 5) * 524288 + int64_t(rng() % 3);
    f.modify_time = time(rng, i);
    f.change_time = f.modify_time;
    f.root_index = 0;
    f.folder = folder;
    records.push_back(FileMeta::make(f));
  }
  return records;
}

// Search pages hold records built anew from the chunks: they are compared by
// what they hold, every field, in order.
inline ::testing::AssertionResult same_records(const std::vector<FileMetaPtr>& got,
                                               const std::vector<FileMetaPtr>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " records, want " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (!(*got[i] == *want[i]))
      return ::testing::AssertionFailure()
             << "record " << i << " is " << got[i]->abs_path() << ", want " << want[i]->abs_path();
  return ::testing::AssertionSuccess();
}

inline std::vector<std::string> filenames(const std::vector<FileMetaPtr>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.emplace_back(r->filename());
  return out;
}

// The filters, read from the record.
inline bool record_passes(const FileMeta& r, const SearchFilters& f) {
  // Only the record's side is lower-cased. An entry "JPG" in the list therefore matches nothing,
  // and an empty list counts as no filter.
  if (f.fmt_list && !f.fmt_list->empty() &&
      std::find(f.fmt_list->begin(), f.fmt_list->end(), to_lower(r.file_format())) == f.fmt_list->end())
    return false;
  // Each bound is written as a rejection: a value equal to the bound passes, and a NaN bound
  // rejects nothing because the comparison is false.
  if (f.size_min_mb && r.file_size_mb() < *f.size_min_mb) return false;
  if (f.size_max_mb && r.file_size_mb() > *f.size_max_mb) return false;
  if (f.time_start && r.modify_time() < *f.time_start) return false;
  if (f.time_end && r.modify_time() > *f.time_end) return false;
  return true;
}

inline bool name_holds(std::string_view name, std::string_view q) {
  return !name.empty() && to_lower(name).find(to_lower(q)) != std::string::npos;
}

// The plain algorithm, from the records alone: filter, score, stable sort
// descending, cut.
inline SearchResult record_search(const std::vector<FileMetaPtr>& records, std::string_view q,
                                  const Weights& w, int64_t page, int64_t page_size, const SearchFilters& f) {
  auto weight = [&w](const char* field) -> Score {
    auto it = w.find(field);
    return it == w.end() ? 0 : it->second;
  };
  std::vector<std::pair<Score, FileMetaPtr>> ranked;
  for (const FileMetaPtr& r : records) {
    if (!record_passes(*r, f)) continue;
    // An empty query gives every record the same score, so the sort falls through to time, then to
    // index order.
    Score s = 1;
    if (!q.empty())
      s = (name_holds(r->filename(), q) ? weight("filename") : 0) +
          (name_holds(r->dirname(), q) ? weight("dirname") : 0);
    if (s > 0) ranked.emplace_back(s, r);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second->modify_time() > b.second->modify_time();
  });
  SearchResult out{ranked.size(), {}};
  // Expects page to be at least 1 and the products to fit int64_t. Page 3 of size 20 takes
  // positions 40 to 59, or fewer when the list ends sooner.
  for (int64_t i = (page - 1) * page_size; i < page * page_size && i < int64_t(ranked.size()); ++i)
    out.page.push_back(ranked[size_t(i)].second);
  return out;
}

}  // namespace ql::testing
