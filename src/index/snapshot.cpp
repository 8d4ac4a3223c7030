#include "index/snapshot.h"

#include <algorithm>

namespace ql {
namespace {
constexpr size_t kChunkRecords = RecordChunk::kCapacity;
}  // namespace

std::shared_ptr<const RecordChunk> RecordChunk::build(std::vector<FileMetaPtr> records) {
  auto chunk = std::make_shared<RecordChunk>();
  size_t bytes = 0;
  for (const FileMetaPtr& r : records) bytes += r->lower_filename().size() + r->lower_dirname().size() + 2;
  chunk->names.reserve(bytes);
  chunk->name_offsets.reserve(records.size() + 1);
  chunk->dirname_offsets.reserve(records.size());
  chunk->modify_times.reserve(records.size());
  chunk->sizes_mb.reserve(records.size());
  for (const FileMetaPtr& r : records) {
    chunk->name_offsets.push_back(static_cast<uint32_t>(chunk->names.size()));
    chunk->names.append(r->lower_filename());
    chunk->names.push_back('\0');
    chunk->dirname_offsets.push_back(static_cast<uint32_t>(chunk->names.size()));
    chunk->names.append(r->lower_dirname());
    chunk->names.push_back('\0');
    chunk->modify_times.push_back(r->modify_time());
    chunk->sizes_mb.push_back(r->file_size_mb());
  }
  chunk->name_offsets.push_back(static_cast<uint32_t>(chunk->names.size()));
  chunk->records = std::move(records);
  return chunk;
}

IndexSnapshot::IndexSnapshot(std::vector<std::shared_ptr<const RecordChunk>> chunks)
    : chunks_(std::move(chunks)) {
  for (const auto& chunk : chunks_) size_ += chunk->size();
}

IndexSnapshot IndexSnapshot::from_records(const std::vector<FileMetaPtr>& records) {
  std::vector<std::shared_ptr<const RecordChunk>> chunks;
  for (size_t begin = 0; begin < records.size(); begin += kChunkRecords) {
    size_t end = std::min(records.size(), begin + kChunkRecords);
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

}  // namespace ql
