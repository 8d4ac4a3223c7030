/*
 * Finds records by path: the path's hash leads to a bucket, the bucket holds a slot number, and
 * the slot divided by kChunk gives the chunk, the remainder the position in it. A position
 * resolves first to a record waiting in `stored`, then through row_of to a row of the built chunk.
 * put and erase mark a chunk changed; snapshot, a chunk filling up, or compact turns waiting
 * records into rows. Buckets hold no keys, so the chunks must be readable whenever buckets are
 * moved or refilled.
 */
#include "index/record_table.h"

#include <algorithm>
#include <functional>

namespace ql {
namespace {
constexpr uint32_t kChunk = RecordChunk::kCapacity;
constexpr size_t kMinBuckets = 16;
// Linear probing stays short up to three quarters full.
constexpr size_t kMaxLoadNum = 3, kMaxLoadDen = 4;

// Doubles from kMinBuckets, so the result is a power of two, which the probe masks rely on. 11
// records fit 16 buckets (44 < 48); 12 need 32, because 48 is not below 48.
size_t buckets_for(size_t records) {
  size_t buckets = kMinBuckets;
  while (records * kMaxLoadDen >= buckets * kMaxLoadNum) buckets *= 2;
  return buckets;
}
}  // namespace

uint16_t RecordTable::row_of(const Chunk& chunk, uint32_t pos) const {
  // With no row map, positions at or past the built size are records appended since the build, so
  // they have no row yet.
  if (!chunk.rows.empty()) return chunk.rows[pos];
  return chunk.built && pos < chunk.built->size() ? static_cast<uint16_t>(pos) : kNoRow;
}

// A slot's record is the one stored since the chunk was built, or else its row.
bool RecordTable::slot_is(uint32_t slot, std::string_view path) const {
  const Chunk& chunk = chunks_[slot / kChunk];
  uint32_t pos = slot % kChunk;
  if (chunk.changed && chunk.stored[pos]) return chunk.stored[pos]->abs_path_is(path);
  return chunk.built->abs_path_is(row_of(chunk, pos), path);
}

void RecordTable::append_path(uint32_t slot, std::string& out) const {
  const Chunk& chunk = chunks_[slot / kChunk];
  uint32_t pos = slot % kChunk;
  if (chunk.changed && chunk.stored[pos]) return chunk.stored[pos]->append_abs_path(out);
  chunk.built->append_abs_path(row_of(chunk, pos), out);
}

int64_t RecordTable::size_at(uint32_t slot) const {
  const Chunk& chunk = chunks_[slot / kChunk];
  uint32_t pos = slot % kChunk;
  if (chunk.changed && chunk.stored[pos]) return chunk.stored[pos]->size();
  return chunk.built->sizes[row_of(chunk, pos)];
}

void RecordTable::mark_changed(Chunk& chunk) {
  if (chunk.changed) return;
  // Null entries leave every slot reading its old row until a record is stored there.
  chunk.stored.assign(chunk.used, nullptr);
  chunk.changed = true;
}

void RecordTable::build(Chunk& chunk) {
  RecordChunk::Builder builder;
  std::vector<uint16_t> rows;
  // Only tombstones make rows differ from slots. The new map stays local because row_of still
  // reads the old one during the loop.
  if (chunk.live != chunk.used) rows.assign(chunk.used, kNoRow);
  for (uint32_t pos = 0; pos < chunk.used; ++pos) {
    const size_t next_row = builder.size();
    if (chunk.changed && chunk.stored[pos]) {
      builder.add(*chunk.stored[pos]);
    } else if (uint16_t row = row_of(chunk, pos); row != kNoRow) {
      builder.add_row(*chunk.built, row);
    } else {
      continue;
    }
    if (!rows.empty()) rows[pos] = static_cast<uint16_t>(next_row);
  }
  chunk.built = builder.finish();
  chunk.rows = std::move(rows);
  chunk.stored = {};
  chunk.changed = false;
}

uint32_t RecordTable::append_slot(FileMetaPtr record) {
  if (chunks_.empty() || chunks_.back().used == kChunk) chunks_.emplace_back();
  Chunk& chunk = chunks_.back();
  mark_changed(chunk);
  if (chunk.stored.capacity() < kChunk) chunk.stored.reserve(kChunk);
  // For example, the third chunk with 5 slots used gives slot 2 * 1024 + 5 = 2053.
  uint32_t slot = static_cast<uint32_t>((chunks_.size() - 1) * kChunk + chunk.used);
  total_bytes_ += record->size();
  chunk.stored.push_back(std::move(record));
  // Keeps a non-empty map at one entry a slot; an empty map needs nothing, as row_of finds no row
  // past the built size.
  if (!chunk.rows.empty()) chunk.rows.push_back(kNoRow);
  ++chunk.used;
  ++chunk.live;
  ++used_;
  ++live_;
  // A full chunk never changes again unless a record in it does: build it now so
  // that the records waiting for it are released during a long scan.
  if (chunk.used == kChunk) build(chunk);
  return slot;
}

void RecordTable::put(FileMetaPtr record) {
  // Runs before the bucket is looked up, since a rehash moves buckets. It also allocates the first
  // table, without which find_bucket would have no valid mask.
  if ((live_ + 1) * kMaxLoadDen >= buckets_.size() * kMaxLoadNum) rehash(buckets_for(live_ + 1));
  thread_local std::string key;
  key.clear();
  record->append_abs_path(key);
  size_t hash = hash_of(key);
  size_t bucket = find_bucket(key, hash);
  if (tags_[bucket] == kEmpty) {
    buckets_[bucket] = append_slot(std::move(record));
    tags_[bucket] = tag_of(hash);
    return;
  }
  uint32_t slot = buckets_[bucket];
  // The old size must be read before the new record hides it.
  total_bytes_ += record->size() - size_at(slot);
  Chunk& chunk = chunks_[slot / kChunk];
  mark_changed(chunk);
  chunk.stored[slot % kChunk] = std::move(record);
}

bool RecordTable::erase(std::string_view abs_path) {
  if (buckets_.empty()) return false;
  size_t bucket = find_bucket(abs_path, hash_of(abs_path));
  if (tags_[bucket] == kEmpty) return false;
  uint32_t slot = buckets_[bucket];
  erase_bucket(bucket);
  total_bytes_ -= size_at(slot);
  Chunk& chunk = chunks_[slot / kChunk];
  uint32_t pos = slot % kChunk;
  // Writes the implied map out so that one entry can become a tombstone. With 3 built rows and 5
  // slots used it becomes 0, 1, 2, kNoRow, kNoRow.
  if (chunk.rows.empty()) {
    std::vector<uint16_t> rows(chunk.used);
    for (uint32_t p = 0; p < chunk.used; ++p) rows[p] = row_of(chunk, p);
    chunk.rows = std::move(rows);
  }
  mark_changed(chunk);
  // Both places are cleared: a leftover stored record or row would bring the removed record back
  // at the next build.
  chunk.stored[pos].reset();
  chunk.rows[pos] = kNoRow;
  --chunk.live;
  --live_;
  // With 1000 slots used, 500 live records do not trigger this, but 499 do (1002 > 1000).
  if ((used_ - live_) * 2 > used_) compact();
  return true;
}

bool RecordTable::contains(std::string_view abs_path) const {
  return !buckets_.empty() && tags_[find_bucket(abs_path, hash_of(abs_path))] != kEmpty;
}

// Copies the live records, in order, into full chunks, with only the last one possibly shorter.
// Slots are then numbered 0 to live_ - 1 without gaps, so every old slot number is void and the
// buckets are filled anew.
void RecordTable::compact() {
  std::vector<Chunk> old = std::move(chunks_);  // the rows are copied from these
  chunks_.clear();
  RecordChunk::Builder builder;
  auto seal = [&] {
    Chunk chunk;
    chunk.built = builder.finish();
    chunk.used = chunk.live = static_cast<uint32_t>(chunk.built->size());
    chunks_.push_back(std::move(chunk));
  };
  for (const Chunk& chunk : old) {
    for (uint32_t pos = 0; pos < chunk.used; ++pos) {
      if (chunk.changed && chunk.stored[pos])
        builder.add(*chunk.stored[pos]);
      else if (uint16_t row = row_of(chunk, pos); row != kNoRow)
        builder.add_row(*chunk.built, row);
      if (builder.size() == kChunk) seal();
    }
  }
  if (builder.size() > 0) seal();
  old.clear();
  used_ = live_;
  reset_buckets(buckets_for(live_));
  for (uint32_t slot = 0; slot < live_; ++slot) insert_bucket(slot, hash_at(slot));
}

IndexSnapshot RecordTable::snapshot() {
  std::vector<std::shared_ptr<const RecordChunk>> built;
  built.reserve(chunks_.size());
  for (Chunk& chunk : chunks_) {
    // Unchanged chunks are shared with earlier snapshots as they are; a rebuilt one replaces only
    // the table's pointer, so older snapshots keep their rows.
    if (chunk.changed || !chunk.built) build(chunk);
    if (chunk.built->size() > 0) built.push_back(chunk.built);
  }
  return IndexSnapshot(std::move(built));
}

size_t RecordTable::hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

size_t RecordTable::hash_at(uint32_t slot) const {
  thread_local std::string path;  // records keep their path in two parts
  path.clear();
  append_path(slot, path);
  return hash_of(path);
}

// Needs a non-empty table. The loop ends because the load limit leaves empty buckets.
size_t RecordTable::find_bucket(std::string_view key, size_t hash) const {
  size_t mask = buckets_.size() - 1;
  size_t bucket = hash & mask;
  uint8_t tag = tag_of(hash);
  // Only the tags are read until one matches: a probe rarely leaves their array.
  while (tags_[bucket] != kEmpty && !(tags_[bucket] == tag && slot_is(buckets_[bucket], key)))
    bucket = (bucket + 1) & mask;
  return bucket;
}

// Compares no keys, so the caller must know that the path is not in the table yet.
void RecordTable::insert_bucket(uint32_t slot, size_t hash) {
  size_t mask = buckets_.size() - 1;
  size_t bucket = hash & mask;
  while (tags_[bucket] != kEmpty) bucket = (bucket + 1) & mask;
  buckets_[bucket] = slot;
  tags_[bucket] = tag_of(hash);
}

// Backward-shift deletion: later members of the probe run move up into the hole,
// so lookups never need tombstones in the bucket table.
void RecordTable::erase_bucket(size_t hole) {
  size_t mask = buckets_.size() - 1;
  for (size_t next = (hole + 1) & mask; tags_[next] != kEmpty; next = (next + 1) & mask) {
    size_t home = hash_at(buckets_[next]) & mask;
    // An entry stays if its home lies cyclically after the hole and up to `next`; moved before its
    // home, it could not be found. With 16 buckets, hole 14 and next 1, homes 15, 0 and 1 stay,
    // while home 14 moves into the hole.
    bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (stays) continue;
    buckets_[hole] = buckets_[next];
    tags_[hole] = tags_[next];
    hole = next;
  }
  buckets_[hole] = kNoSlot;
  tags_[hole] = kEmpty;
}

void RecordTable::reset_buckets(size_t buckets) {
  buckets_.assign(buckets, kNoSlot);
  tags_.assign(buckets, kEmpty);
}

// Refills from the chunks, not from the old buckets, and skips tombstones, which have neither a
// stored record nor a row.
void RecordTable::rehash(size_t buckets) {
  reset_buckets(buckets);
  for (uint32_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    for (uint32_t pos = 0; pos < chunk.used; ++pos)
      if ((chunk.changed && chunk.stored[pos]) || row_of(chunk, pos) != kNoRow)
        insert_bucket(c * kChunk + pos, hash_at(c * kChunk + pos));
  }
}

}  // namespace ql
