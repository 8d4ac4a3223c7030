#pragma once
// A snapshot of the index: its records in index order, laid out for scanning.
// The index keeps its records in fixed-size runs (chunks); a chunk is immutable,
// so a snapshot is a copy of a few chunk pointers, not of every record, and a
// change to the index rebuilds only the chunk it touches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_meta.h"

namespace ql {

// Consecutive records of the index, in index order, with what searches read laid
// out in columns: the lower-cased names end to end, so that a query scans one
// buffer instead of visiting each record, and the filtered fields side by side,
// so that a filter touches no record.
struct RecordChunk {
  // Small enough that rebuilding one chunk after a change is cheap, large enough
  // that a snapshot of a million records copies only about a thousand pointers.
  static constexpr size_t kCapacity = 1024;

  std::vector<FileMetaPtr> records;
  // Record i's lower-cased file name starts at name_offsets[i] and ends with '\0';
  // name_offsets has one extra entry: names.size().
  std::string names;
  std::vector<uint32_t> name_offsets;
  // The lower-cased dirname of each folder of the chunk once, likewise; record i
  // is in folder folder_codes[i].
  std::string folder_names;
  std::vector<uint32_t> folder_offsets;
  std::vector<uint16_t> folder_codes;
  // Record i's lower-cased file_format is formats[format_codes[i]].
  std::vector<uint16_t> format_codes;
  std::vector<std::string> formats;
  std::vector<double> modify_times;  // records[i]->modify_time()
  std::vector<double> sizes_mb;      // records[i]->file_size_mb()

  static std::shared_ptr<const RecordChunk> build(std::vector<FileMetaPtr> records);
  size_t size() const { return records.size(); }
  size_t folder_count() const { return folder_offsets.size() - 1; }
  std::string_view lower_filename(size_t i) const {
    return std::string_view(names).substr(name_offsets[i], name_offsets[i + 1] - name_offsets[i] - 1);
  }
  std::string_view lower_dirname(size_t i) const {
    uint16_t f = folder_codes[i];
    return std::string_view(folder_names)
        .substr(folder_offsets[f], folder_offsets[f + 1] - folder_offsets[f] - 1);
  }
};

class IndexSnapshot {
 public:
  IndexSnapshot() = default;
  explicit IndexSnapshot(std::vector<std::shared_ptr<const RecordChunk>> chunks);
  // For tests and callers holding a plain list: chunks them in order.
  static IndexSnapshot from_records(const std::vector<FileMetaPtr>& records);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::shared_ptr<const RecordChunk>>& chunks() const { return chunks_; }
  // Every record in index order (a copy of the pointers).
  std::vector<FileMetaPtr> records() const;

  template <typename F>
  void for_each(F&& f) const {
    for (const auto& chunk : chunks_)
      for (const FileMetaPtr& record : chunk->records) f(record);
  }

 private:
  std::vector<std::shared_ptr<const RecordChunk>> chunks_;
  size_t size_ = 0;
};

}  // namespace ql
