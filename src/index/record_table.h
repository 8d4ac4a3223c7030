#pragma once
// The index's records as searches read them and as the index keeps them.
//
// A snapshot of the index is its records in index order, laid out for scanning.
// The index keeps its records in fixed-size runs (chunks); a chunk is immutable,
// so a snapshot is a copy of a few chunk pointers, not of every record, and a
// change to the index rebuilds only the chunk it touches.
//
// The index map (RecordTable): records keyed by abs_path, iterated in the order in
// which their keys were first stored. Not thread-safe; the indexer guards it with
// its mutex. Records sit in slots of fixed-size chunks; each chunk keeps an
// immutable RecordChunk that snapshots share. A change marks only its chunk for
// rebuilding, a removal leaves a tombstone, and the slots are compacted once
// tombstones make up more than half of them. The key lookup is an open-addressing
// table of slot numbers and a byte of their hash: five bytes per slot, the keys
// themselves live in the records. boost::unordered_flat_set of slots, hashing and
// comparing through the records, holds as little and looks up as fast, but fills
// 2.5 times slower at a million records: its rehash reads the records in bucket
// order, this one in slot order.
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

class RecordTable {
 public:
  // Replaces the record with the same abs_path in place, or appends it.
  void put(FileMetaPtr record);
  // False when no record has this key.
  bool erase(std::string_view abs_path);
  bool contains(std::string_view abs_path) const;

  size_t size() const { return live_; }
  int64_t total_bytes() const { return total_bytes_; }

  // Rebuilds the chunks that changed since the last call; memory work only.
  IndexSnapshot snapshot();

 private:
  struct Chunk {
    // Authoritative while non-empty (dirty, or holding tombstones as nullptr);
    // empty when `built` holds exactly the chunk's records in slot order.
    std::vector<FileMetaPtr> slots;
    std::shared_ptr<const RecordChunk> built;  // nullptr while dirty
    uint32_t used = 0;                         // slots taken, tombstones included
    uint32_t live = 0;
  };
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  const FileMetaPtr& record_at(uint32_t slot) const;
  std::vector<FileMetaPtr>& writable_slots(Chunk& chunk);
  void seal(Chunk& chunk);
  uint32_t append_slot(FileMetaPtr record);
  void compact();

  static size_t hash_of(std::string_view key);
  static size_t hash_of(const FileMeta& record);
  // The low bits of a hash choose the bucket, the high ones make its tag, which
  // is never kEmpty.
  static constexpr uint8_t kEmpty = 0;
  static uint8_t tag_of(size_t hash) { return static_cast<uint8_t>(hash >> 56) | 1; }
  size_t find_bucket(std::string_view key, size_t hash) const;  // bucket holding the key, or its empty bucket
  void insert_bucket(uint32_t slot, size_t hash);
  void erase_bucket(size_t bucket);
  void reset_buckets(size_t buckets);
  void rehash(size_t buckets);

  std::vector<Chunk> chunks_;
  std::vector<uint32_t> buckets_;  // slot numbers; kNoSlot when empty
  // A byte of each bucket's key hash, kEmpty for an empty bucket: a probe
  // compares a path only when the byte matches.
  std::vector<uint8_t> tags_;
  size_t live_ = 0;
  size_t used_ = 0;
  int64_t total_bytes_ = 0;
};

}  // namespace ql
