#include "index/file_meta.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "util/text.h"

namespace ql {

struct FileMeta::Layout {
  std::string text;
  Offset abs_end = 0, filename_begin = 0, filename_end = 0, dirname_begin = 0, dirname_end = 0;
  Offset lower_filename_begin = 0, lower_filename_end = 0, lower_dirname_begin = 0, lower_dirname_end = 0;
  Offset format_begin = 0, format_end = 0, rel_begin = 0, rel_end = 0;
};

namespace {

// allocate_shared puts the control block and the record in one allocation; this
// allocator widens it by the record's texts. The sizes travel through thread-local
// slots because a stateful allocator would be stored in every control block.
thread_local size_t t_text_bytes = 0;
thread_local char* t_text = nullptr;

template <typename T>
struct TextTailAllocator {
  using value_type = T;
  TextTailAllocator() = default;
  template <typename U>
  TextTailAllocator(const TextTailAllocator<U>&) {}
  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    char* block = static_cast<char*>(::operator new(bytes + t_text_bytes));
    t_text = block + bytes;
    t_text_bytes = 0;
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, size_t) { ::operator delete(p); }
  template <typename U>
  bool operator==(const TextTailAllocator<U>&) const {
    return true;
  }
};

// Longest text a record can address; paths are far shorter (PATH_MAX is 4096).
constexpr size_t kMaxText = std::numeric_limits<uint16_t>::max();

using Range = std::pair<uint16_t, uint16_t>;

// Finds `piece` at `at` in the text, or appends it; returns its range.
Range place(std::string& text, std::string_view piece, size_t at) {
  if (at <= text.size() && text.size() - at >= piece.size() && text.compare(at, piece.size(), piece) == 0)
    return {uint16_t(at), uint16_t(at + piece.size())};
  size_t begin = text.size();
  text.append(piece);
  if (text.size() > kMaxText) throw std::length_error("path too long to index");
  return {uint16_t(begin), uint16_t(text.size())};
}

size_t suffix_at(size_t end, std::string_view piece) {
  return end >= piece.size() ? end - piece.size() : SIZE_MAX;
}

}  // namespace

FileMetaPtr FileMeta::make(const Fields& f) {
  if (f.abs_path.size() > kMaxText) throw std::length_error("path too long to index");
  Layout l;
  l.text = f.abs_path;
  l.abs_end = uint16_t(l.text.size());
  std::tie(l.filename_begin, l.filename_end) = place(l.text, f.filename, suffix_at(l.abs_end, f.filename));
  size_t dir_end = l.filename_begin > 0 ? l.filename_begin - 1 : SIZE_MAX;
  std::tie(l.dirname_begin, l.dirname_end) = place(l.text, f.dirname, suffix_at(dir_end, f.dirname));
  std::tie(l.lower_filename_begin, l.lower_filename_end) =
      place(l.text, to_lower(f.filename), l.filename_begin);
  std::tie(l.lower_dirname_begin, l.lower_dirname_end) = place(l.text, to_lower(f.dirname), l.dirname_begin);
  std::tie(l.format_begin, l.format_end) =
      place(l.text, f.file_format, suffix_at(l.lower_filename_end, f.file_format));
  std::tie(l.rel_begin, l.rel_end) = place(l.text, f.rel_path, suffix_at(l.abs_end, f.rel_path));
  t_text_bytes = l.text.size();
  return std::allocate_shared<const FileMeta>(TextTailAllocator<FileMeta>(), f, l);
}

FileMeta::FileMeta(const Fields& fields, const Layout& l)
    : size_(fields.size),
      modify_time_(fields.modify_time),
      change_time_(fields.change_time),
      root_index_(fields.root_index),
      abs_end_(l.abs_end),
      filename_begin_(l.filename_begin),
      filename_end_(l.filename_end),
      dirname_begin_(l.dirname_begin),
      dirname_end_(l.dirname_end),
      lower_filename_begin_(l.lower_filename_begin),
      lower_filename_end_(l.lower_filename_end),
      lower_dirname_begin_(l.lower_dirname_begin),
      lower_dirname_end_(l.lower_dirname_end),
      format_begin_(l.format_begin),
      format_end_(l.format_end),
      rel_begin_(l.rel_begin),
      rel_end_(l.rel_end) {
  ptrdiff_t offset = t_text - reinterpret_cast<char*>(this);
  if (offset < 0 || offset > UINT8_MAX) throw std::logic_error("record texts outside their allocation");
  text_offset_ = static_cast<uint8_t>(offset);
  std::memcpy(t_text, l.text.data(), l.text.size());
}

FileMeta::~FileMeta() = default;

std::string_view FileMeta::abs_path() const { return part(0, abs_end_); }
std::string_view FileMeta::filename() const { return part(filename_begin_, filename_end_); }
std::string_view FileMeta::dirname() const { return part(dirname_begin_, dirname_end_); }
std::string_view FileMeta::file_format() const { return part(format_begin_, format_end_); }
std::string_view FileMeta::rel_path() const { return part(rel_begin_, rel_end_); }
std::string_view FileMeta::lower_filename() const { return part(lower_filename_begin_, lower_filename_end_); }
std::string_view FileMeta::lower_dirname() const { return part(lower_dirname_begin_, lower_dirname_end_); }

std::string FileMeta::url() const {
  return "/image/" + std::to_string(root_index_) + "/" + encode_url_path(rel_path());
}

std::string FileMeta::thumb_url() const {
  return "/thumb/" + std::to_string(root_index_) + "/" + encode_url_path(rel_path());
}

std::string FileMeta::ctime() const { return _fmt_time(change_time_); }
std::string FileMeta::mtime() const { return _fmt_time(modify_time_); }

std::string _fmt_time(double seconds_since_epoch) {
  double whole = std::floor(seconds_since_epoch);
  // Both ends are exactly representable as doubles, unlike the largest time_t.
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  if (!(whole > -kLimit && whole < kLimit)) return "";
  time_t t = static_cast<time_t>(whole);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "";
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

std::string encode_url_path(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace ql
