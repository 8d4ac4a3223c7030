/*
 * Packs file records into chunks of parallel columns and turns rows back into records. What
 * neighbouring rows have in common, such as folder, root and format, is stored once per chunk and
 * referred to by 16-bit codes, while the texts lie end to end with offsets marking the rows. A
 * Builder appends rows, either from records or straight from another chunk, and finish hands the
 * chunk over as const and starts an empty one. IndexSnapshot strings such chunks together in
 * record order.
 */
#include "index/record_chunk.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "util/text.h"

namespace ql {
namespace {

// Either of these flags makes a row's texts begin with two lengths, which text_parts needs to tell
// the pieces apart.
constexpr uint8_t kOwnTexts = RecordChunk::kOwnFilename | RecordChunk::kOwnRelPath;
constexpr int32_t kUnmapped = -1;

void append_length(std::string& out, size_t length) {
  // The cast loses nothing: FileMeta::make refuses texts longer than 65535 bytes.
  auto value = static_cast<uint16_t>(length);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

uint16_t read_length(std::string_view& text) {
  uint16_t value = 0;
  // Copied bytewise because a length can start at an odd address within the texts.
  std::memcpy(&value, text.data(), sizeof value);
  text.remove_prefix(sizeof value);
  return value;
}

// The codes of a chunk are 16 bits wide.
uint16_t next_code(size_t count) {
  // `count` is the number of codes in use and so the next code itself; 65535 is the last that
  // fits.
  if (count > UINT16_MAX) throw std::length_error("chunk too large");
  return static_cast<uint16_t>(count);
}

template <typename T>
void fit(T& column) {
  column.shrink_to_fit();
}

}  // namespace

std::string_view RecordChunk::real_name(size_t i) const { return text_parts(i).real_name; }

// Splits a row's texts as Builder::add laid them out. With "IMG.JPG" as real name and file name
// and an own relative path "x/y", the row holds the lengths 7 and 0, then "IMG.JPGx/y"; the
// relative path is whatever remains. The parts are views into the chunk, and a file name equal to
// the real name is left empty for the caller to replace.
RecordChunk::TextParts RecordChunk::text_parts(size_t i) const {
  const uint8_t flags = place(i).flags;
  std::string_view text =
      std::string_view(texts).substr(text_offsets[i], text_offsets[i + 1] - text_offsets[i]);
  TextParts parts;
  if (flags & kOwnTexts) {
    // Both lengths must be read even when unused, as reading is what moves `text` past them.
    uint16_t real_size = read_length(text), filename_size = read_length(text);
    if (!(flags & kRealIsLower)) parts.real_name = text.substr(0, real_size), text.remove_prefix(real_size);
    if (flags & kOwnFilename)
      parts.filename = text.substr(0, filename_size), text.remove_prefix(filename_size);
    if (flags & kOwnRelPath) parts.rel_path = text;
  } else if (!(flags & kRealIsLower)) {
    parts.real_name = text;
  }
  // The real name's bytes were left out of the texts, as the lower-cased name column already has
  // them.
  if (flags & kRealIsLower) parts.real_name = lower_filename(i);
  return parts;
}

void RecordChunk::append_abs_path(size_t i, std::string& out) const {
  const Place& p = place(i);
  if (!(p.flags & kNoFolderPath)) out.append(p.folder->path()).push_back('/');
  out.append(real_name(i));
}

bool RecordChunk::abs_path_is(size_t i, std::string_view path) const {
  const Place& p = place(i);
  return path_joins(p.flags & kNoFolderPath ? std::nullopt : std::optional(p.folder->path()), real_name(i),
                    path);
}

FileMetaPtr RecordChunk::record(size_t i) const {
  thread_local FileMeta::Fields fields;  // reused: its texts keep their capacity
  const Place& p = place(i);
  TextParts parts = text_parts(i);
  // The path comes first because the relative path may be cut from it below.
  fields.abs_path.clear();
  append_abs_path(i, fields.abs_path);
  fields.filename.assign(p.flags & kOwnFilename ? parts.filename : parts.real_name);
  fields.dirname.assign(p.folder->name());
  // Takes the format as it was handed in, not its lower-cased twin, so that the record reports
  // what the original did.
  fields.file_format.assign(raw_formats[format_codes[i]]);
  fields.size = sizes[i];
  fields.modify_time = modify_times[i];
  fields.change_time = change_times[i];
  fields.root_index = p.root_index;
  if (p.flags & kOwnRelPath)
    fields.rel_path.assign(parts.rel_path);
  else
    fields.rel_path.assign(std::string_view(fields.abs_path).substr(p.rel_start));
  fields.folder = p.folder;
  FileMetaPtr made = FileMeta::make(fields);
  // The thread-local fields outlive the call; a folder left in them would keep its count above one
  // and FolderCache could not drop it.
  fields.folder.reset();
  return made;
}

struct RecordChunk::Builder::State {
  // Flags are part of the key, so one folder can take several places: "a.jpg" and "B.JPG" side by
  // side differ in kRealIsLower. The bare folder pointer stays valid because the place stored in
  // the chunk holds a reference to it.
  struct PlaceKey {
    const Folder* folder;
    int32_t root_index;
    uint32_t rel_start;
    uint8_t flags;
    bool operator==(const PlaceKey&) const = default;
  };
  struct PlaceHash {
    size_t operator()(const PlaceKey& k) const {
      size_t h = std::hash<const void*>{}(k.folder);
      // The casts to unsigned keep a root_index of -1 from spreading into the upper bits;
      // overlapping bits only cost collisions, as equality compares the whole key.
      h ^= (size_t(uint32_t(k.root_index)) << 1) ^ (size_t(k.rel_start) << 20) ^ (size_t(k.flags) << 52);
      return std::hash<size_t>{}(h);
    }
  };
  static PlaceKey key_of(const Place& p) {
    // The start has no meaning for a row with its own relative path, so it is levelled to 0 and
    // cannot split equal places.
    return {p.folder.get(), p.root_index, p.flags & kOwnRelPath ? 0 : p.rel_start, p.flags};
  }

  std::shared_ptr<RecordChunk> chunk = std::make_shared<RecordChunk>();
  // Records of one folder mostly follow each other: the maps are asked only when
  // the place changes. Folders are told apart by what a query sees of them.
  std::unordered_map<PlaceKey, uint16_t, PlaceHash> place_codes;
  PlaceKey last_place{};
  uint16_t last_place_code = 0;
  bool has_last_place = false;
  std::unordered_map<std::string_view, uint16_t> folder_codes;  // views the places' folders
  // The codes of the chunk rows are copied from, by its codes; valid while it lives.
  const RecordChunk* source = nullptr;
  // Wider than the 16-bit codes so that kUnmapped cannot be mistaken for one.
  std::vector<int32_t> source_places, source_formats;

  // With a leading 0, row i spans offsets i to i + 1 without a special case for the first row; n
  // rows have n + 1 offsets.
  State() {
    chunk->name_offsets.push_back(0);
    chunk->folder_offsets.push_back(0);
    chunk->text_offsets.push_back(0);
  }
};

RecordChunk::Builder::Builder() : state_(std::make_unique<State>()) {}
RecordChunk::Builder::~Builder() = default;

size_t RecordChunk::Builder::size() const { return state_->chunk->size(); }

uint16_t RecordChunk::Builder::place_code(const Place& place) {
  State& s = *state_;
  State::PlaceKey key = State::key_of(place);
  if (s.has_last_place && s.last_place == key) return s.last_place_code;
  RecordChunk& c = *s.chunk;
  auto [it, added] = s.place_codes.try_emplace(key, next_code(c.places.size()));
  if (added) {
    Place stored = place;
    std::string_view name = place.folder->lower_name();
    // Folders with the same lower-cased name share a code, whatever their paths: "/a/Cats" and
    // "/b/cats" give one entry.
    auto [folder, new_folder] = s.folder_codes.try_emplace(name, next_code(c.folder_count()));
    if (new_folder) {
      c.folder_names.append(name).push_back('\0');
      c.folder_offsets.push_back(static_cast<uint32_t>(c.folder_names.size()));
    }
    // Replaces the code that a place copied from another chunk brings along, which counts in that
    // chunk's folder names.
    stored.folder_code = folder->second;
    c.places.push_back(std::move(stored));
  }
  s.last_place = key;
  s.last_place_code = it->second;
  s.has_last_place = true;
  return it->second;
}

// The code indexes raw_formats and formats alike, so both must grow together. "JPG" and "jpg" get
// separate codes with the same lower-cased form.
uint16_t RecordChunk::Builder::format_code(std::string_view raw) {
  RecordChunk& c = *state_->chunk;
  auto known = std::find(c.raw_formats.begin(), c.raw_formats.end(), raw);
  if (known != c.raw_formats.end()) return static_cast<uint16_t>(known - c.raw_formats.begin());
  uint16_t code = next_code(c.raw_formats.size());
  c.raw_formats.emplace_back(raw);
  c.formats.push_back(to_lower(raw));  // records built elsewhere may not be lower-cased
  return code;
}

void RecordChunk::Builder::add(const FileMeta& r) {
  RecordChunk& c = *state_->chunk;
  // Called for its check alone: a chunk that already has 65535 rows throws here, before a column
  // has changed.
  next_code(c.size() + 1);
  Place place;
  place.folder = r.folder_ptr();
  place.root_index = r.root_index();
  std::string_view real = r.real_name(), lower = r.lower_filename();
  size_t rel_start = r.rel_path_start();
  if (r.filename() != real) place.flags |= kOwnFilename;
  if (rel_start == std::string_view::npos)
    place.flags |= kOwnRelPath;
  else
    place.rel_start = static_cast<uint32_t>(rel_start);
  if (real == lower) place.flags |= kRealIsLower;
  if (!r.has_folder_path()) place.flags |= kNoFolderPath;
  c.place_codes.push_back(place_code(place));

  // The terminator counts in the offsets: "a.jpg" and "b.png" give 0, 6, 12.
  c.names.append(lower).push_back('\0');
  c.name_offsets.push_back(static_cast<uint32_t>(c.names.size()));
  bool own_filename = place.flags & kOwnFilename, own_rel = place.flags & kOwnRelPath;
  if (own_filename || own_rel) {
    // The real name's length is written even when its bytes are left out below; text_parts skips
    // the bytes by the same flag.
    append_length(c.texts, real.size());
    append_length(c.texts, own_filename ? r.filename().size() : 0);
  }
  if (!(place.flags & kRealIsLower)) c.texts.append(real);
  if (own_filename) c.texts.append(r.filename());
  if (own_rel) c.texts.append(r.rel_path());
  c.text_offsets.push_back(static_cast<uint32_t>(c.texts.size()));

  c.format_codes.push_back(format_code(r.file_format()));
  c.modify_times.push_back(r.modify_time());
  c.sizes.push_back(r.size());
  c.change_times.push_back(r.change_time());
}

// Copies a row without building a record. Place and format codes are translated through tables
// filled on first use, so later rows with the same codes need no lookup. `row` must be below
// from.size().
void RecordChunk::Builder::add_row(const RecordChunk& from, size_t row) {
  State& s = *state_;
  RecordChunk& c = *s.chunk;
  next_code(c.size() + 1);
  if (s.source != &from) {
    s.source = &from;
    s.source_places.assign(from.places.size(), kUnmapped);
    s.source_formats.assign(from.raw_formats.size(), kUnmapped);
  }
  int32_t& place = s.source_places[from.place_codes[row]];
  if (place == kUnmapped) place = place_code(from.place(row));
  c.place_codes.push_back(static_cast<uint16_t>(place));
  int32_t& format = s.source_formats[from.format_codes[row]];
  if (format == kUnmapped) format = format_code(from.raw_formats[from.format_codes[row]]);
  c.format_codes.push_back(static_cast<uint16_t>(format));

  c.names.append(from.names, from.name_offsets[row], from.name_offsets[row + 1] - from.name_offsets[row]);
  c.name_offsets.push_back(static_cast<uint32_t>(c.names.size()));
  // The bytes can be taken as they are: the flags that say how to read them come along with the
  // place.
  c.texts.append(from.texts, from.text_offsets[row], from.text_offsets[row + 1] - from.text_offsets[row]);
  c.text_offsets.push_back(static_cast<uint32_t>(c.texts.size()));
  c.modify_times.push_back(from.modify_times[row]);
  c.sizes.push_back(from.sizes[row]);
  c.change_times.push_back(from.change_times[row]);
}

std::shared_ptr<const RecordChunk> RecordChunk::Builder::finish() {
  std::shared_ptr<RecordChunk> chunk = std::move(state_->chunk);
  // A fresh state also forgets the code maps, which refer to the chunk just given away.
  state_ = std::make_unique<State>();
  RecordChunk& c = *chunk;
  fit(c.names), fit(c.name_offsets), fit(c.folder_names), fit(c.folder_offsets), fit(c.place_codes);
  fit(c.format_codes), fit(c.modify_times), fit(c.sizes), fit(c.change_times), fit(c.texts);
  fit(c.text_offsets), fit(c.places), fit(c.formats), fit(c.raw_formats);
  for (double time : c.modify_times)
    if (time > c.newest_modify_time) c.newest_modify_time = time;
  return chunk;
}

// Puts all records into one chunk without regard to kCapacity; more than 65535 throw
// std::length_error.
std::shared_ptr<const RecordChunk> RecordChunk::build(const std::vector<FileMetaPtr>& records) {
  Builder builder;
  for (const FileMetaPtr& r : records) builder.add(*r);
  return builder.finish();
}

IndexSnapshot::IndexSnapshot(std::vector<std::shared_ptr<const RecordChunk>> chunks)
    : chunks_(std::move(chunks)) {
  for (const auto& chunk : chunks_) size_ += chunk->size();
}

IndexSnapshot IndexSnapshot::from_records(const std::vector<FileMetaPtr>& records) {
  std::vector<std::shared_ptr<const RecordChunk>> chunks;
  RecordChunk::Builder builder;
  for (const FileMetaPtr& r : records) {
    builder.add(*r);
    if (builder.size() == RecordChunk::kCapacity) chunks.push_back(builder.finish());
  }
  // The test avoids an empty last chunk when the records fill the chunks exactly, and gives no
  // chunk for no records.
  if (builder.size() > 0) chunks.push_back(builder.finish());
  return IndexSnapshot(std::move(chunks));
}

std::vector<FileMetaPtr> IndexSnapshot::records() const {
  std::vector<FileMetaPtr> out;
  out.reserve(size_);
  for_each([&](FileMetaPtr r) { out.push_back(std::move(r)); });
  return out;
}

}  // namespace ql
