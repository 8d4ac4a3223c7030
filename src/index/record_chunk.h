#pragma once
// The index's records as the index keeps them and searches read them: runs of
// consecutive records (chunks), each stored in columns, and snapshots of them.
//
// A chunk is the only place a stored record lives. It is immutable, so a snapshot
// is a copy of a few chunk pointers, not of every record, and a change to the
// index rebuilds only the chunk it touches. What a query scans is laid out end to
// end (the lower-cased names in one buffer) and what a filter reads side by side,
// so that a search touches nothing else; the rest of each record (its real name,
// the texts that differ from what the chunk can derive) sits in a column of its
// own. A search's page, and any reader that wants a whole record, gets a FileMeta
// built from its row.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_meta.h"

namespace ql {

class RecordChunk {
 public:
  // Small enough that rebuilding one chunk after a change is cheap, large enough
  // that a snapshot of a million records copies only about a thousand pointers.
  static constexpr size_t kCapacity = 1024;

  // What the records of a chunk share: a folder, a root, and where in abs_path
  // rel_path begins. Records of one directory mostly share one place.
  struct Place {
    FolderPtr folder;
    int32_t root_index = -1;
    uint32_t rel_start = 0;    // meaningless with kOwnRelPath
    uint16_t folder_code = 0;  // of the folder's lower-cased name in folder_names
    uint8_t flags = 0;
  };
  static constexpr uint8_t kOwnFilename = 1;   // the file name handed over is not the real name
  static constexpr uint8_t kOwnRelPath = 2;    // rel_path is not a tail of abs_path
  static constexpr uint8_t kRealIsLower = 4;   // the real name is the lower-cased file name
  static constexpr uint8_t kNoFolderPath = 8;  // abs_path is the real name alone

  class Builder;

  // Columns, one entry a record unless said otherwise. What searches read:
  // record i's lower-cased file name starts at name_offsets[i] and ends with '\0'
  // (name_offsets has one extra entry: names.size()).
  std::string names;
  std::vector<uint32_t> name_offsets;
  // The lower-cased dirname of each folder of the chunk once, likewise, by folder code.
  std::string folder_names;
  std::vector<uint32_t> folder_offsets;
  std::vector<uint16_t> place_codes;   // into places
  std::vector<uint16_t> format_codes;  // into formats and raw_formats
  std::vector<double> modify_times;
  std::vector<int64_t> sizes;  // bytes
  // The greatest modify_time of the chunk (a NaN never is): a search whose page
  // is already full of newer records need not look at the chunk's records.
  double newest_modify_time = -std::numeric_limits<double>::infinity();
  // The rest of each record.
  std::vector<double> change_times;
  // Record i's texts: [text_offsets[i], text_offsets[i + 1]) of `texts`. With
  // kOwnFilename or kOwnRelPath, two 16-bit lengths (real name, own file name)
  // come first; then the real name unless kRealIsLower, the own file name, the own
  // rel_path.
  std::string texts;
  std::vector<uint32_t> text_offsets;
  std::vector<Place> places;             // by place code
  std::vector<std::string> formats;      // lower-cased, by format code
  std::vector<std::string> raw_formats;  // as the records hold them, by format code

  static std::shared_ptr<const RecordChunk> build(const std::vector<FileMetaPtr>& records);

  size_t size() const { return modify_times.size(); }
  size_t folder_count() const { return folder_offsets.size() - 1; }
  const Place& place(size_t i) const { return places[place_codes[i]]; }

  std::string_view lower_filename(size_t i) const {
    return std::string_view(names).substr(name_offsets[i], name_offsets[i + 1] - name_offsets[i] - 1);
  }
  std::string_view lower_dirname(size_t i) const { return place(i).folder->lower_name(); }
  std::string_view real_name(size_t i) const;
  void append_abs_path(size_t i, std::string& out) const;
  bool abs_path_is(size_t i, std::string_view path) const;
  double file_size_mb(size_t i) const { return static_cast<double>(sizes[i]) / 1048576.0; }
  // The whole record of row i, built anew.
  FileMetaPtr record(size_t i) const;

 private:
  struct TextParts {
    std::string_view real_name, filename, rel_path;  // filename and rel_path empty unless own
  };
  TextParts text_parts(size_t i) const;
};

// Builds one chunk from records and from rows of other chunks, in the order given.
class RecordChunk::Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void add(const FileMeta& record);
  void add_row(const RecordChunk& from, size_t row);
  size_t size() const;
  // The chunk, its columns no larger than they need to be; the builder is empty again.
  std::shared_ptr<const RecordChunk> finish();

 private:
  struct State;
  uint16_t place_code(const Place& place);
  uint16_t format_code(std::string_view raw);
  std::unique_ptr<State> state_;
};

class IndexSnapshot {
 public:
  IndexSnapshot() = default;
  explicit IndexSnapshot(std::vector<std::shared_ptr<const RecordChunk>> chunks);
  // For tests and callers holding a plain list: chunks them in order.
  static IndexSnapshot from_records(const std::vector<FileMetaPtr>& records);

  size_t size() const { return size_; }
  const std::vector<std::shared_ptr<const RecordChunk>>& chunks() const { return chunks_; }
  // Every record in index order, each built anew.
  std::vector<FileMetaPtr> records() const;

  // f(chunk, row) for every record in index order, without building it.
  template <typename F>
  void for_each_row(F&& f) const {
    for (const auto& chunk : chunks_)
      for (size_t i = 0; i < chunk->size(); ++i) f(*chunk, i);
  }
  // f(record) for every record in index order, each built anew.
  template <typename F>
  void for_each(F&& f) const {
    for_each_row([&](const RecordChunk& chunk, size_t i) { f(chunk.record(i)); });
  }

 private:
  std::vector<std::shared_ptr<const RecordChunk>> chunks_;
  size_t size_ = 0;
};

}  // namespace ql
