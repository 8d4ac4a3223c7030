/*
 * Builds the immutable per-file records, the directory parts they share, and their text forms.
 * FileMeta::make splits the real path at its last slash, leaves the directory half to a
 * reference-counted Folder and packs the rest into one heap block, where 16-bit ranges let
 * overlapping texts share bytes. The accessors put whole paths together again from these two
 * halves on demand. FolderCache hands out the same Folder for equal directories, under its mutex,
 * and sweeps out those that it alone still holds.
 */
#include "index/file_meta.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <stdexcept>
#include <tuple>

#include "util/text.h"

namespace ql {

namespace {

// Longest text a record can address; paths are far shorter (PATH_MAX is 4096).
constexpr size_t kMaxText = std::numeric_limits<uint16_t>::max();

using Range = std::pair<uint16_t, uint16_t>;

// Finds `piece` at `at` in the text, or appends it; returns its range.
Range place(std::string& text, std::string_view piece, size_t at) {
  // The first test keeps the subtraction from wrapping and lets the SIZE_MAX of suffix_at mean
  // "not there".
  if (at <= text.size() && text.size() - at >= piece.size() && text.compare(at, piece.size(), piece) == 0)
    return {uint16_t(at), uint16_t(at + piece.size())};
  size_t begin = text.size();
  text.append(piece);
  if (text.size() > kMaxText) throw std::length_error("path too long to index");
  return {uint16_t(begin), uint16_t(text.size())};
}

// Where `piece` would begin as the tail of the text before `end`: "jpg" with end 7 gives 4.
size_t suffix_at(size_t end, std::string_view piece) {
  return end >= piece.size() ? end - piece.size() : SIZE_MAX;
}

bool has_ascii_upper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// The lower-cased file name: the name itself when lower-casing changes nothing.
Range place_lower(std::string& text, std::string_view name, Range name_at) {
  if (!is_ascii(name)) return place(text, to_lower(name), name_at.first);
  if (!has_ascii_upper(name)) return name_at;
  size_t begin = text.size();
  for (char c : name) text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (text.size() > kMaxText) throw std::length_error("path too long to index");
  return {uint16_t(begin), uint16_t(text.size())};
}

}  // namespace

FolderPtr Folder::make(std::string_view path, std::string_view name) {
  if (path.size() + name.size() >= std::numeric_limits<uint32_t>::max() / 4)
    throw std::length_error("path too long to index");
  FolderPtr folder(new Folder);
  // The object was created non-const and nobody else holds it yet, so writing through the cast is
  // defined.
  Folder& f = const_cast<Folder&>(*folder);
  std::string lower = to_lower(name);
  f.path_end_ = static_cast<uint32_t>(path.size());
  f.name_size_ = static_cast<uint32_t>(name.size());
  f.lower_differs_ = lower != name;
  f.text_.reserve(path.size() + 1 + name.size() + (f.lower_differs_ ? lower.size() : 0));
  f.text_.append(path).append(1, '\0').append(name);
  if (f.lower_differs_) f.text_.append(lower);
  return folder;
}

std::string_view Folder::lower_name() const {
  if (!lower_differs_) return name();
  return std::string_view(text_).substr(path_end_ + 1 + name_size_);
}

FolderPtr FolderCache::get(std::string_view path, std::string_view name) {
  thread_local std::string key;
  key.assign(path).append(1, '\0').append(name);
  MutexLock lock(mutex_);
  if (auto it = folders_.find(key); it != folders_.end()) return it->second;
  if (folders_.size() >= sweep_at_) {
    // A count of one means that the map alone holds the folder; with the mutex held, get cannot
    // hand it out meanwhile.
    std::erase_if(folders_, [](const auto& entry) { return entry.second->only_owner(); });
    // With 700 survivors the next sweep comes at 1400 entries, with 300 at 1024.
    sweep_at_ = std::max(kMinSweepSize, folders_.size() * 2);
  }
  FolderPtr folder = Folder::make(path, name);
  // The key must view the folder's own text, since the next call on this thread overwrites the
  // local buffer.
  folders_.emplace(folder->key(), folder);
  return folder;
}

FileMetaPtr FileMeta::make(const Fields& f) {
  std::string_view abs = f.abs_path;
  if (abs.size() > kMaxText) throw std::length_error("path too long to index");
  size_t slash = abs.rfind('/');
  std::string_view folder_path = slash == std::string_view::npos ? std::string_view() : abs.substr(0, slash);
  std::string_view real_name = slash == std::string_view::npos ? abs : abs.substr(slash + 1);
  bool shared = f.folder && f.folder->path() == folder_path && f.folder->name() == f.dirname;
  FolderPtr folder = shared ? f.folder : Folder::make(folder_path, f.dirname);

  thread_local std::string text;  // reused: building a record allocates only the record
  text.assign(real_name);
  Range filename = place(text, f.filename, 0);
  Range lower = place_lower(text, f.filename, filename);
  // For "IMG.JPG" the text is now "IMG.JPGimg.jpg"; the lower-cased name ends at 14, so "jpg" is
  // found at 11 and adds nothing.
  Range format = place(text, f.file_format, suffix_at(lower.second, f.file_format));
  // As the tail of "/pics/x/a.jpg", "x/a.jpg" is kept as the range 6 to 13 of the real path and
  // takes no text.
  bool rel_in_abs = abs.ends_with(f.rel_path);
  Range rel = rel_in_abs ? Range(uint16_t(abs.size() - f.rel_path.size()), uint16_t(abs.size()))
                         : place(text, f.rel_path, suffix_at(real_name.size(), f.rel_path));

  // The steps that may throw end with this allocation: the raw block has no owner until the
  // returned pointer takes it.
  void* block = ::operator new(sizeof(FileMeta) + text.size());
  FileMeta* r = new (block) FileMeta;
  r->root_index_ = f.root_index;
  r->folder_ = std::move(folder);
  r->size_ = f.size;
  r->modify_time_ = f.modify_time;
  r->change_time_ = f.change_time;
  r->real_name_end_ = uint16_t(real_name.size());
  std::tie(r->filename_begin_, r->filename_end_) = filename;
  std::tie(r->lower_begin_, r->lower_end_) = lower;
  std::tie(r->format_begin_, r->format_end_) = format;
  std::tie(r->rel_begin_, r->rel_end_) = rel;
  r->rel_in_abs_ = rel_in_abs;
  // "/a.jpg" and "a.jpg" both give an empty folder path; this flag tells them apart.
  r->has_folder_path_ = slash != std::string_view::npos;
  std::memcpy(static_cast<char*>(block) + sizeof(FileMeta), text.data(), text.size());
  return FileMetaPtr(r);
}

// The block came from ::operator new with the texts behind the record, so running the destructor,
// which releases the folder, and freeing the memory are separate steps.
void FileMeta::destroy(const FileMeta* r) {
  r->~FileMeta();
  ::operator delete(const_cast<FileMeta*>(r));
}

void FileMeta::append_abs_path(std::string& out) const {
  if (has_folder_path_) out.append(folder_->path()).push_back('/');
  out.append(real_name());
}

std::string FileMeta::abs_path() const {
  std::string out;
  out.reserve(folder_->path().size() + 1 + real_name_end_);
  append_abs_path(out);
  return out;
}

bool FileMeta::abs_path_is(std::string_view path) const {
  return path_joins(has_folder_path_ ? std::optional(folder_->path()) : std::nullopt, real_name(), path);
}

bool path_joins(std::optional<std::string_view> dir, std::string_view name, std::string_view path) {
  if (!dir) return path == name;
  // The length test goes first: it keeps the index in range and stops directory and name from
  // overlapping in the path.
  return path.size() == dir->size() + 1 + name.size() && path[dir->size()] == '/' && path.ends_with(name) &&
         path.starts_with(*dir);
}

std::string FileMeta::rel_path() const {
  if (!rel_in_abs_) return std::string(part(rel_begin_, rel_end_));
  return abs_path().substr(rel_begin_);
}

bool operator==(const FileMeta& a, const FileMeta& b) {
  return a.abs_path() == b.abs_path() && a.filename() == b.filename() && a.dirname() == b.dirname() &&
         a.file_format() == b.file_format() && a.size() == b.size() &&
         std::bit_cast<uint64_t>(a.modify_time()) == std::bit_cast<uint64_t>(b.modify_time()) &&
         std::bit_cast<uint64_t>(a.change_time()) == std::bit_cast<uint64_t>(b.change_time()) &&
         a.root_index() == b.root_index() && a.rel_path() == b.rel_path();
}

std::string FileMeta::ctime() const { return fmt_time(change_time_); }
std::string FileMeta::mtime() const { return fmt_time(modify_time_); }

std::string fmt_time(double seconds_since_epoch) {
  // Rounds down: -0.5 becomes -1, the last second before the epoch, where a plain cast would give
  // 0.
  double whole = std::floor(seconds_since_epoch);
  // Both ends are exactly representable as doubles, unlike the largest time_t.
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  // Negated so that NaN, which fails both comparisons, is turned away too; casting a double beyond
  // the range of time_t is undefined.
  if (!(whole > -kLimit && whole < kLimit)) return "";
  time_t t = static_cast<time_t>(whole);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "";
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

}  // namespace ql
