/*
 * Keeps records in numbered slots and finds them by path through a hash table of slot numbers. A
 * change goes through writable_slots, which makes the chunk's slot list authoritative and drops
 * its built form; seal builds that form again, either when the chunk fills up or at the next
 * snapshot. Snapshots share the built chunks, so later changes to the table leave them as they
 * were. Slot numbers stay fixed until compact renumbers them and refills the hash table. The
 * probing code relies on a power-of-two bucket count and at least one empty bucket.
 */
#include "index/record_table.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "util/text.h"

namespace ql {
namespace {
constexpr uint32_t kChunk = RecordChunk::kCapacity;
constexpr size_t kMinBuckets = 16;
// Linear probing stays short up to three quarters full.
constexpr size_t kMaxLoadNum = 3, kMaxLoadDen = 4;

// Doubling from 16 keeps the count a power of two, which the `hash & mask` probes need. 11 records
// fit 16 buckets (44 < 48); 12 do not (48 >= 48) and get 32.
size_t buckets_for(size_t records) {
  size_t buckets = kMinBuckets;
  while (records * kMaxLoadDen >= buckets * kMaxLoadNum) buckets *= 2;
  return buckets;
}
}  // namespace

std::shared_ptr<const RecordChunk> RecordChunk::build(std::vector<FileMetaPtr> records) {
  // The bound also keeps folder and format codes within 16 bits, as a chunk has at most one new
  // code of each kind per record.
  if (records.size() > UINT16_MAX) throw std::length_error("chunk too large");
  auto chunk = std::make_shared<RecordChunk>();
  RecordChunk& c = *chunk;
  size_t bytes = 0;
  for (const FileMetaPtr& r : records) bytes += r->lower_filename().size() + 1;
  c.names.reserve(bytes);
  c.name_offsets.reserve(records.size() + 1);
  c.folder_codes.reserve(records.size());
  c.format_codes.reserve(records.size());
  c.modify_times.reserve(records.size());
  c.sizes_mb.reserve(records.size());
  // Records of one folder mostly follow each other: the map is asked only when
  // the folder changes. Folders are told apart by what a query sees of them.
  std::unordered_map<std::string_view, uint16_t> folder_code;
  const Folder* last_folder = nullptr;
  uint16_t last_code = 0;
  std::vector<std::string_view> raw_formats;  // as the records hold them, by code
  for (const FileMetaPtr& r : records) {
    c.name_offsets.push_back(static_cast<uint32_t>(c.names.size()));
    c.names.append(r->lower_filename()).push_back('\0');
    if (&r->folder() != last_folder) {
      last_folder = &r->folder();
      std::string_view name = last_folder->lower_name();
      auto [it, added] = folder_code.try_emplace(name, static_cast<uint16_t>(c.folder_offsets.size()));
      if (added) {
        c.folder_offsets.push_back(static_cast<uint32_t>(c.folder_names.size()));
        c.folder_names.append(name).push_back('\0');
      }
      last_code = it->second;
    }
    c.folder_codes.push_back(last_code);
    std::string_view format = r->file_format();
    auto known = std::find(raw_formats.begin(), raw_formats.end(), format);
    if (known == raw_formats.end()) {
      raw_formats.push_back(format);
      c.formats.push_back(to_lower(format));  // records built elsewhere may not be lower-cased
      known = raw_formats.end() - 1;
    }
    c.format_codes.push_back(static_cast<uint16_t>(known - raw_formats.begin()));
    c.modify_times.push_back(r->modify_time());
    c.sizes_mb.push_back(r->file_size_mb());
  }
  // The closing entries give the last name and last folder an end, so their lengths come from
  // offsets[i + 1] like the others.
  c.name_offsets.push_back(static_cast<uint32_t>(c.names.size()));
  c.folder_offsets.push_back(static_cast<uint32_t>(c.folder_names.size()));
  c.records = std::move(records);
  return chunk;
}

IndexSnapshot::IndexSnapshot(std::vector<std::shared_ptr<const RecordChunk>> chunks)
    : chunks_(std::move(chunks)) {
  for (const auto& chunk : chunks_) size_ += chunk->size();
}

IndexSnapshot IndexSnapshot::from_records(const std::vector<FileMetaPtr>& records) {
  std::vector<std::shared_ptr<const RecordChunk>> chunks;
  for (size_t begin = 0; begin < records.size(); begin += kChunk) {
    size_t end = std::min(records.size(), begin + kChunk);
    chunks.push_back(RecordChunk::build({records.begin() + begin, records.begin() + end}));
  }
  return IndexSnapshot(std::move(chunks));
}

std::vector<FileMetaPtr> IndexSnapshot::records() const {
  std::vector<FileMetaPtr> out;
  out.reserve(size_);
  for_each([&](const FileMetaPtr& r) { out.push_back(r); });
  return out;
}

// Slot 2053 is position 5 of chunk 2. The slot list wins when it is not empty, because a built
// chunk leaves out tombstones and its positions may no longer match slot numbers.
const FileMetaPtr& RecordTable::record_at(uint32_t slot) const {
  const Chunk& chunk = chunks_[slot / kChunk];
  uint32_t pos = slot % kChunk;
  return chunk.slots.empty() ? chunk.built->records[pos] : chunk.slots[pos];
}

// Prepares a chunk for a change: a sealed chunk gets its slot list back as a copy, since snapshots
// may still share the built one. Dropping `built` is what makes snapshot seal the chunk again.
std::vector<FileMetaPtr>& RecordTable::writable_slots(Chunk& chunk) {
  if (chunk.slots.empty()) {
    chunk.slots.reserve(kChunk);
    if (chunk.built) chunk.slots = chunk.built->records;
  }
  chunk.built.reset();
  return chunk.slots;
}

void RecordTable::seal(Chunk& chunk) {
  // Without tombstones, positions in the built chunk equal slot positions, so the slot list can be
  // given up.
  if (chunk.live == chunk.used) {
    chunk.built = RecordChunk::build(std::move(chunk.slots));
    chunk.slots = {};
    return;
  }
  // With tombstones the slot list has to stay: from A, null, C the built chunk holds A, C, while
  // the buckets still refer to C as position 2.
  std::vector<FileMetaPtr> records;
  records.reserve(chunk.live);
  for (const FileMetaPtr& r : chunk.slots)
    if (r) records.push_back(r);
  chunk.built = RecordChunk::build(std::move(records));
}

uint32_t RecordTable::append_slot(FileMetaPtr record) {
  if (chunks_.empty() || chunks_.back().used == kChunk) chunks_.emplace_back();
  Chunk& chunk = chunks_.back();
  uint32_t slot = static_cast<uint32_t>((chunks_.size() - 1) * kChunk + chunk.used);
  // The size is read before the record is moved into its slot.
  total_bytes_ += record->size();
  writable_slots(chunk).push_back(std::move(record));
  ++chunk.used;
  ++chunk.live;
  ++used_;
  ++live_;
  // A full chunk never changes again unless a record in it does: build it now so
  // that its slot list is released during a long scan.
  if (chunk.used == kChunk) seal(chunk);
  return slot;
}

void RecordTable::put(FileMetaPtr record) {
  // Growing comes before the lookup because it moves every bucket. It also allocates the first 16
  // buckets of an empty table, as 4 >= 0 holds.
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
  // The path is the same, so its hash, bucket and slot stay valid, and the record keeps its place
  // in index order.
  FileMetaPtr& stored = writable_slots(chunks_[slot / kChunk])[slot % kChunk];
  total_bytes_ += record->size() - stored->size();
  stored = std::move(record);
}

bool RecordTable::erase(std::string_view abs_path) {
  // find_bucket must not run on a table without buckets: its mask would wrap around and index an
  // empty array.
  if (buckets_.empty()) return false;
  size_t bucket = find_bucket(abs_path, hash_of(abs_path));
  if (tags_[bucket] == kEmpty) return false;
  uint32_t slot = buckets_[bucket];
  erase_bucket(bucket);
  Chunk& chunk = chunks_[slot / kChunk];
  FileMetaPtr& stored = writable_slots(chunk)[slot % kChunk];
  total_bytes_ -= stored->size();
  stored.reset();
  --chunk.live;
  --live_;
  // With 10 slots used, 5 live records do not trigger this (10 > 10 is false) but 4 do (12 > 10).
  // It comes last because compact renumbers slots and invalidates `chunk` and `stored`.
  if ((used_ - live_) * 2 > used_) compact();
  return true;
}

bool RecordTable::contains(std::string_view abs_path) const {
  return !buckets_.empty() && tags_[find_bucket(abs_path, hash_of(abs_path))] != kEmpty;
}

// Gathers the live records in slot order and appends them again to fresh chunks, so index order
// survives while slot numbers change.
void RecordTable::compact() {
  std::vector<FileMetaPtr> records;
  records.reserve(live_);
  for (Chunk& chunk : chunks_) {
    const std::vector<FileMetaPtr>& slots =
        chunk.slots.empty() && chunk.built ? chunk.built->records : chunk.slots;
    for (const FileMetaPtr& r : slots)
      if (r) records.push_back(r);
  }
  // `records` holds its own pointers, so clearing the chunks does not free the records.
  chunks_.clear();
  live_ = used_ = 0;
  total_bytes_ = 0;
  reset_buckets(buckets_for(records.size()));
  for (FileMetaPtr& r : records) {
    // Hashed before append_slot takes the pointer away.
    size_t hash = hash_of(*r);
    insert_bucket(append_slot(std::move(r)), hash);
  }
}

IndexSnapshot RecordTable::snapshot() {
  std::vector<std::shared_ptr<const RecordChunk>> built;
  built.reserve(chunks_.size());
  for (Chunk& chunk : chunks_) {
    // Chunks unchanged since their last seal are shared as they are. One with only tombstones
    // seals to an empty chunk, which is left out below.
    if (!chunk.built) seal(chunk);
    if (!chunk.built->records.empty()) built.push_back(chunk.built);
  }
  return IndexSnapshot(std::move(built));
}

size_t RecordTable::hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Must hash the same text that put and erase look up by, or rehashed records could not be found
// again.
size_t RecordTable::hash_of(const FileMeta& record) {
  thread_local std::string path;  // records keep their path in two parts
  path.clear();
  record.append_abs_path(path);
  return hash_of(path);
}

// Ends at the key's bucket or at the first empty one, which also proves the key absent. The load
// limit in put guarantees an empty bucket, without which a missing key would loop forever.
size_t RecordTable::find_bucket(std::string_view key, size_t hash) const {
  size_t mask = buckets_.size() - 1;
  size_t bucket = hash & mask;
  uint8_t tag = tag_of(hash);
  // Only the tags are read until one matches: a probe rarely leaves their array.
  while (tags_[bucket] != kEmpty && !(tags_[bucket] == tag && record_at(buckets_[bucket])->abs_path_is(key)))
    bucket = (bucket + 1) & mask;
  return bucket;
}

// Compares no keys: the caller must know that the key is absent and that a bucket is free.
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
    size_t home = hash_of(*record_at(buckets_[next])) & mask;
    // An entry stays if its home lies after the hole, up to its own bucket, counted around the
    // table's end. With hole 3 and next 5, home 4 stays, while home 3 moves into the hole, as a
    // lookup from 3 would stop there. With 16 buckets, hole 14 and next 1, home 15 stays and home
    // 14 moves.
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

// Only the buckets are rebuilt; slots keep their numbers, and tombstones are skipped.
void RecordTable::rehash(size_t buckets) {
  reset_buckets(buckets);
  for (uint32_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    for (uint32_t pos = 0; pos < chunk.used; ++pos)
      if (const FileMetaPtr& r = record_at(c * kChunk + pos)) insert_bucket(c * kChunk + pos, hash_of(*r));
  }
}

}  // namespace ql
