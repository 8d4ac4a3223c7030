#pragma once
// The index map (RecordTable): records keyed by abs_path, iterated in the order in
// which their keys were first stored. Not thread-safe; the indexer guards it with
// its mutex.
//
// Records sit in slots of fixed-size chunks; each chunk keeps the immutable
// RecordChunk that snapshots share, which is where its records live. A change
// marks only its chunk: the records stored since the chunk was last built wait
// beside it, one pointer a slot, until the next snapshot builds it again from
// its old rows and those records. A removal leaves a tombstone, and the slots are
// compacted once tombstones make up more than half of them. The key lookup is
// an open-addressing table of slot numbers and a byte of their hash: five bytes
// per slot, the keys themselves live in the chunks. boost::unordered_flat_set of
// slots, hashing and comparing through the records, holds as little and looks up
// as fast, but fills 2.5 times slower at a million records: its rehash reads the
// records in bucket order, this one in slot order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_meta.h"
#include "index/record_chunk.h"

namespace ql {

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
  static constexpr uint16_t kNoRow = UINT16_MAX;
  struct Chunk {
    std::shared_ptr<const RecordChunk> built;  // as last built; nullptr before the first time
    // Slot to row of `built`, kNoRow for a tombstone or a record stored since.
    // Empty when slot i is row i for every row.
    std::vector<uint16_t> rows;
    // While the chunk has changed since it was built: one entry a slot, the
    // record stored there since (nullptr where the slot still holds its row, or
    // is a tombstone). Empty otherwise.
    std::vector<FileMetaPtr> stored;
    uint32_t used = 0;  // slots taken, tombstones included
    uint32_t live = 0;
    bool changed = false;
  };
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  uint16_t row_of(const Chunk& chunk, uint32_t pos) const;
  bool slot_is(uint32_t slot, std::string_view path) const;
  void append_path(uint32_t slot, std::string& out) const;
  int64_t size_at(uint32_t slot) const;
  void mark_changed(Chunk& chunk);
  void build(Chunk& chunk);
  uint32_t append_slot(FileMetaPtr record);
  void compact();

  static size_t hash_of(std::string_view key);
  size_t hash_at(uint32_t slot) const;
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
