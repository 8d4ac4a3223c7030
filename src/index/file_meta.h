#pragma once
// The record of one indexed file. Immutable once built: an update replaces the
// record whole, so the index and any number of snapshots share it safely.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ql {

class FileMeta;
using FileMetaPtr = std::shared_ptr<const FileMeta>;

class FileMeta {
 public:
  struct Fields {
    std::string abs_path;     // real path, the index key
    std::string filename;     // last component of the path handed over
    std::string dirname;      // last component of that path's parent
    std::string file_format;  // lower-cased extension without the dot
    int64_t size = 0;         // bytes
    double modify_time = 0;   // seconds since the epoch
    double change_time = 0;   // status-change time, seconds since the epoch
    int root_index = -1;      // position in scan_dirs; -1 when no root matched
    std::string rel_path;     // real path relative to that scan directory
  };

  // Builds the record, including the lower-cased name forms used for matching.
  static FileMetaPtr make(const Fields& fields);

  std::string_view abs_path() const;
  std::string_view filename() const;
  std::string_view dirname() const;
  std::string_view file_format() const;
  std::string_view rel_path() const;
  // Unicode default lower-case forms of filename and dirname, built once.
  std::string_view lower_filename() const;
  std::string_view lower_dirname() const;

  int64_t size() const { return size_; }
  double file_size_mb() const { return static_cast<double>(size_) / 1048576.0; }
  double modify_time() const { return modify_time_; }
  double change_time() const { return change_time_; }
  int root_index() const { return root_index_; }

  // Derived on demand rather than stored: they cost memory on every record.
  std::string url() const;        // /image/{root_index}/{encoded rel_path}
  std::string thumb_url() const;  // /thumb/{root_index}/{encoded rel_path}
  // By _fmt_time: empty for a time local time cannot show (a file dated far in the
  // future on tmpfs or NFS), so that one such file fails no page.
  std::string ctime() const;
  std::string mtime() const;

  // Implementation detail of make(); records are only built through make().
  struct Layout;
  FileMeta(const Fields& fields, const Layout& layout);
  ~FileMeta();
  FileMeta(const FileMeta&) = delete;
  FileMeta& operator=(const FileMeta&) = delete;

 private:
  // Offsets into the texts; a text of the record that is a part of another one (the
  // file name at the end of abs_path, a lower form equal to the original) is
  // stored once, so most records hold little more than their real path.
  using Offset = uint16_t;
  const char* text() const { return reinterpret_cast<const char*>(this) + text_offset_; }
  std::string_view part(Offset begin, Offset end) const { return {text() + begin, size_t(end - begin)}; }

  int64_t size_;
  double modify_time_;
  double change_time_;
  int32_t root_index_;
  Offset abs_end_, filename_begin_, filename_end_, dirname_begin_, dirname_end_;
  Offset lower_filename_begin_, lower_filename_end_, lower_dirname_begin_, lower_dirname_end_;
  Offset format_begin_, format_end_, rel_begin_, rel_end_;
  uint8_t text_offset_;  // the texts follow the record in its allocation, this far from it
};

// "%Y-%m-%d %H:%M:%S" in local time; the fraction of the second is dropped.
// Empty when local time cannot show the instant (out of range, not a number):
// the front end shows that as unknown.
std::string _fmt_time(double seconds_since_epoch);

// Percent-encodes UTF-8 bytes, keeping ASCII letters, digits and "-._~/".
std::string encode_url_path(std::string_view bytes);

}  // namespace ql
