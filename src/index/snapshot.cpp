/*
 * Turns lists of records into immutable column chunks and wraps those in a snapshot.
 * RecordChunk::build makes one pass over its records, appending to the name, folder, format, time
 * and size columns in step, so index i means the same record in each per-record column.
 * from_records cuts a plain list into such chunks, and records flattens them back in the same
 * order.
 */
#include "index/snapshot.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "util/text.h"

namespace ql {
namespace {
constexpr size_t kChunkRecords = RecordChunk::kCapacity;
}  // namespace

std::shared_ptr<const RecordChunk> RecordChunk::build(std::vector<FileMetaPtr> records) {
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
      // The next free code is the number of folders so far, which is the index of the offset
      // pushed below. Separate Folder objects with the same lower-cased name share a code.
      auto [it, added] = folder_code.try_emplace(name, static_cast<uint16_t>(c.folder_offsets.size()));
      if (added) {
        c.folder_offsets.push_back(static_cast<uint32_t>(c.folder_names.size()));
        c.folder_names.append(name).push_back('\0');
      }
      last_code = it->second;
    }
    c.folder_codes.push_back(last_code);
    std::string_view format = r->file_format();
    // Searched by the record's own spelling, so to_lower runs once per spelling. "JPG" and "jpg"
    // get two codes whose entries in formats are both "jpg"; equal formats therefore do not imply
    // equal codes.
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
  c.name_offsets.push_back(static_cast<uint32_t>(c.names.size()));
  // For folders "pics" and "docs" the offsets become 0, 5, 10, and the last length is 10 - 5 - 1 =
  // 4.
  c.folder_offsets.push_back(static_cast<uint32_t>(c.folder_names.size()));
  c.records = std::move(records);
  return chunk;
}

IndexSnapshot::IndexSnapshot(std::vector<std::shared_ptr<const RecordChunk>> chunks)
    : chunks_(std::move(chunks)) {
  // Dereferences each chunk, so the list must hold no null pointers.
  for (const auto& chunk : chunks_) size_ += chunk->size();
}

IndexSnapshot IndexSnapshot::from_records(const std::vector<FileMetaPtr>& records) {
  std::vector<std::shared_ptr<const RecordChunk>> chunks;
  for (size_t begin = 0; begin < records.size(); begin += kChunkRecords) {
    // 2500 records give chunks of 1024, 1024 and 452; an empty list gives none.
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
