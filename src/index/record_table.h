#pragma once
// The index map: records keyed by abs_path, iterated in the order in which their
// keys were first stored. Not thread-safe; the indexer guards it with its mutex.
//
// Records sit in slots of fixed-size chunks; each chunk keeps an immutable
// RecordChunk that snapshots share. A change marks only its chunk for rebuilding,
// a removal leaves a tombstone, and the slots are compacted once tombstones make
// up more than half of them. The key lookup is an open-addressing table of slot
// numbers and a byte of their hash: five bytes per slot, the keys themselves live
// in the records.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "index/file_meta.h"
#include "index/snapshot.h"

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
