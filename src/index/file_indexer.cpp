/*
 * Turns files under the scan directories into records and keeps the index in step with them, both
 * for one changed path and for a whole initial scan. The scan splits the work in two:
 * prepare_entry examines a listed file and returns a decision without touching the index, and
 * upsert_entry carries that decision out. A changed path goes through upsert_file instead, which
 * checks memory, status and real path itself. Index entries are keyed by real path, and index and
 * its totals are reached under index_lock.
 */
#include "index/file_indexer.h"

#include <algorithm>
#include <any>

#include "platform/paths.h"
#include "platform/resources.h"
#include "util/text.h"

namespace ql {
namespace {

constexpr double kBytesPerMb = 1024.0 * 1024.0;

// The name of the folder holding `path`: empty for a file directly in "/".
std::string parent_name(const std::string& path) { return base_name(parent_path(path)); }

// The folder part of a real path, as records store it: "" for a file directly in "/".
std::string folder_path(const std::string& real) {
  std::string parent = parent_path(real);
  return parent == "/" ? std::string() : parent;
}

}  // namespace

FileIndexer::FileIndexer(const AppConfig& config, IndexFailure failure)
    : config_(config),
      failure_(std::move(failure)),
      image_formats_set(config.image_formats.begin(), config.image_formats.end()) {}

bool FileIndexer::is_image(std::string_view path) const {
  std::string ext = file_extension(path);
  return !ext.empty() && image_formats_set.contains(ext);
}

std::optional<FileIndexer::RootMatch> FileIndexer::match_real(std::string_view real) const {
  for (size_t i = 0; i < config_.scan_dirs.size(); ++i)
    if (path_within(real, config_.scan_dirs[i])) return RootMatch{static_cast<int>(i), config_.scan_dirs[i]};
  return std::nullopt;
}

// The limit is inclusive and fractions count: with 50 MB, a file of 52428800 bytes passes and one
// of 52428801 does not.
bool FileIndexer::size_ok(const FileStatus& status) const {
  return static_cast<double>(status.size) / kBytesPerMb <= static_cast<double>(config_.max_file_size_mb);
}

double FileIndexer::current_memory_mb() const {
  if (std::optional<int64_t> bytes = resident_memory_bytes())
    return static_cast<double>(*bytes) / kBytesPerMb;
  // The peak does not fall when memory is released, so under this fallback a limit once exceeded
  // stays exceeded. With neither figure the result is 0, and a positive limit never trips.
  if (std::optional<int64_t> bytes = peak_resident_bytes()) return static_cast<double>(*bytes) / kBytesPerMb;
  return 0.0;
}

bool FileIndexer::memory_ok() const {
  int64_t limit = config_.max_memory_usage_mb;
  // A limit of zero or less returns before memory is measured, so an unlimited set-up pays nothing
  // per file.
  return limit <= 0 || current_memory_mb() <= static_cast<double>(limit);
}

FileMetaPtr FileIndexer::build_meta(const std::string& path, std::string_view real, const FileStatus& status,
                                    const RootMatch& root, const FolderPtr& folder) {
  // Being shared by successive calls on a thread, every field must be assigned anew each time, or
  // a record would carry a value from the previous file.
  thread_local FileMeta::Fields fields;  // reused: its texts keep their capacity
  fields.filename.assign(base_name(path));
  fields.dirname.assign(parent_name(path));
  fields.root_index = root.index;
  // For root /pics and file /pics/a/b.jpg the text from offset 6 is a/b.jpg; root "/" already ends
  // in the separator, so nothing more is skipped. A path equal to its root is handled apart,
  // because the offset would lie past its end and substr would throw.
  if (root.index < 0 || real.size() == root.dir.size())
    fields.rel_path.assign(base_name(std::string(real)));
  else
    fields.rel_path.assign(real.substr(root.dir.size() + (root.dir.back() == '/' ? 0 : 1)));
  fields.file_format = file_extension(path);
  fields.size = status.size;
  fields.modify_time = status.modified.seconds();
  fields.change_time = status.changed.seconds();
  fields.abs_path.assign(real);
  fields.folder = folder ? folder : folders_.get(folder_path(fields.abs_path), fields.dirname);
  FileMetaPtr record = FileMeta::make(fields);
  // Otherwise the thread's reused fields would hold on to this folder after the call.
  fields.folder.reset();
  return record;
}

void FileIndexer::store(FileMetaPtr record) {
  MutexLock lock(index_lock);
  index.put(std::move(record));
}

void FileIndexer::remove_key(std::string_view real) {
  MutexLock lock(index_lock);
  index.erase(real);
}

// A path outside every scan directory leaves the index alone. Inside one, a file that is no image
// or is too large is removed rather than skipped, so a file that grew past the limit loses its old
// record.
void FileIndexer::upsert_resolved(const std::string& path, std::string_view real, const FileStatus& status,
                                  bool image, const FolderPtr& folder) {
  std::optional<RootMatch> root = match_real(real);
  if (!root) return;
  if (!image || !size_ok(status)) {
    remove_key(real);
    return;
  }
  store(build_meta(path, real, status, *root, folder));
}

void FileIndexer::upsert_file(const std::string& path) {
  try {
    if (!memory_ok()) {
      scan_paused_due_to_memory = true;
      return;
    }
    std::optional<FileStatus> status = stat_path(path);
    if (!status || !status->regular()) return;
    // The image test uses the name as given, while the root match and the index key use the
    // resolved path.
    upsert_resolved(path, real_path(path), *status, is_image(path), nullptr);
  } catch (const std::exception& e) {
    report_failure(IndexChange::upsert, path, e.what());
  }
}

FileIndexer::PreparedFile FileIndexer::prepare_entry(const std::string& path, const ScanDir& dir,
                                                     const DirEntry& entry) {
  using Action = PreparedFile::Action;
  // Only for a regular file is the directory's real path plus the name known to be its real path;
  // other entries go to upsert_file, which takes a status and resolves them.
  if (entry.kind != EntryKind::regular) return {Action::upsert_path, nullptr, entry.name, {}};
  try {
    // The listing already said "regular file", and the directory's real path is
    // known, so a file that is not an image costs neither a status call nor a
    // resolution, and an image's status usually came with the listing.
    thread_local std::string real;  // reused: its capacity stays
    join_path_into(real, dir.real_path, entry.name);
    if (!is_image(entry.name)) {
      if (!match_real(real)) return {};
      return {Action::remove, nullptr, entry.name, {}};
    }
    std::optional<FileStatus> status = entry.has_status ? entry.status : stat_path(path);
    if (!status || !status->regular()) return {};
    std::optional<RootMatch> root = match_real(real);
    if (!root) return {};
    if (!size_ok(*status)) return {Action::remove, nullptr, entry.name, {}};
    return {Action::store, build_meta(path, real, *status, *root, dir.folder), {}, {}};
  } catch (const std::exception& e) {
    // The failure travels as data and is reported when upsert_entry reaches this file.
    return {Action::fail, nullptr, entry.name, e.what()};
  }
}

// Consumes the prepared entry, since the record is moved into the index. A failure found earlier
// and an exception thrown here both end at the one report at the bottom; upsert_file reports its
// own, so those are not reported twice.
void FileIndexer::upsert_entry(const std::string& dir_path, const ScanDir& dir, PreparedFile& prepared) {
  using Action = PreparedFile::Action;
  try {
    switch (prepared.action) {
      case Action::nothing:
        return;
      case Action::store:
        return store(std::move(prepared.record));
      case Action::remove: {
        thread_local std::string key;  // reused: its capacity stays
        join_path_into(key, dir.real_path, prepared.name);
        return remove_key(key);
      }
      case Action::upsert_path:
        return upsert_file(join_path(dir_path, prepared.name));
      case Action::fail:
        break;
    }
  } catch (const std::exception& e) {
    prepared.reason = e.what();
  }
  report_failure(IndexChange::upsert, join_path(dir_path, prepared.name), prepared.reason);
}

void FileIndexer::remove_file(const std::string& path) {
  try {
    remove_key(real_path(path));
  } catch (const std::exception& e) {
    report_failure(IndexChange::removal, path, e.what());
  }
}

void FileIndexer::report_failure(IndexChange change, const std::string& path, std::string_view reason) const {
  if (failure_) failure_(change, path, reason);
}

// With root /p, real root /data/p and walked directory /p/x/y, the remainder is x/y and the real
// path /data/p/x/y. The folder is looked up once, from the first file, and shared by the
// directory's files; a directory without files gets none.
FileIndexer::ScanDir FileIndexer::scan_dir(const std::string& root, const std::string& real_root,
                                           const WalkedDir& dir) {
  // Below the root the walk enters no links, so a directory's real path is the
  // root's real path followed by the same names.
  std::string_view below = std::string_view(dir.path).substr(root.size());
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  ScanDir here;
  here.real_path = below.empty() ? real_root : join_path(real_root, below);
  if (!dir.files.empty())
    here.folder = folders_.get(folder_path(join_path(here.real_path, dir.files.front().name)),
                               parent_name(join_path(dir.path, dir.files.front().name)));
  return here;
}

// Keeps the listing's order and builds records but stores none, so it can run ahead of the visit.
FileIndexer::PreparedDir FileIndexer::prepare_dir(const std::string& root, const std::string& real_root,
                                                  const WalkedDir& dir) {
  PreparedDir prepared{scan_dir(root, real_root, dir), {}};
  prepared.files.reserve(dir.files.size());
  thread_local std::string path;  // reused: its capacity stays
  for (const DirEntry& entry : dir.files) {
    join_path_into(path, dir.path, entry.name);
    prepared.files.push_back(prepare_entry(path, prepared.dir, entry));
  }
  return prepared;
}

void FileIndexer::scan_root(const std::string& root, int64_t& total, ScanObserver* observer) {
  const std::string real_root = real_path(root);
  WalkOptions options;
  // The memory guard tests before each file: with a limit set, each directory is
  // listed only when the scan comes to it and each file examined in its turn.
  if (config_.max_memory_usage_mb <= 0) {
    // Without a limit, directories are prepared ahead, possibly on several threads, which is why
    // the buffers used there are thread_local. The callbacks refer to this call's locals and must
    // not be used after it returns.
    options.status_for = [this](std::string_view name) { return is_image(name); };
    options.prepare = [&](WalkedDir& dir) { dir.prepared = prepare_dir(root, real_root, dir); };
    options.visit_files = false;
    options.threads = walk_threads();
  }
  walk_top_down(root, options, [&](WalkedDir& dir) {
    if (observer) observer->directory_entered();
    // Null when nothing was prepared, as happens with a memory limit; each file is then prepared
    // and applied in turn, right after its memory check.
    auto* ahead = std::any_cast<PreparedDir>(&dir.prepared);
    const ScanDir here = ahead ? ScanDir{} : scan_dir(root, real_root, dir);
    size_t files = ahead ? ahead->files.size() : dir.files.size();
    for (size_t i = 0; i < files; ++i) {
      if (!memory_ok()) {
        scan_paused_due_to_memory = true;
        if (observer) observer->paused_for_memory();
        break;
      }
      if (ahead) {
        upsert_entry(dir.path, ahead->dir, ahead->files[i]);
      } else {
        const DirEntry& entry = dir.files[i];
        PreparedFile prepared = prepare_entry(join_path(dir.path, entry.name), here, entry);
        upsert_entry(dir.path, here, prepared);
      }
      // Counts every file handled, including those that were skipped, removed or failed.
      ++total;
      if (observer) observer->file_seen();
    }
    // The break above leaves only this directory; returning false ends the walk, and initial_scan
    // then skips the remaining roots. The flag may also have been set by upsert_file.
    return !scan_paused_due_to_memory;
  });
}

ScanTotals FileIndexer::initial_scan(ScanObserver* observer) {
  int64_t total = 0;
  for (const std::string& root : config_.scan_dirs) {
    scan_root(root, total, observer);
    if (scan_paused_due_to_memory) break;
  }
  BasicStats stats = basic_stats();
  // The two counts differ in kind: ten files of which four were admitted to an empty index give 4
  // images and a total of 10.
  return ScanTotals{stats.images_count, total, stats.total_size, current_memory_mb()};
}

IndexSnapshot FileIndexer::snapshot() {
  MutexLock lock(index_lock);
  return index.snapshot();
}

BasicStats FileIndexer::basic_stats() const {
  MutexLock lock(index_lock);
  // Both figures are read under one lock, so they describe the same state of the index.
  return BasicStats{static_cast<int64_t>(index.size()), index.total_bytes()};
}

MemoryStatus FileIndexer::memory_status() const {
  MemoryStatus status;
  // Rounded for display only, while memory_ok compares the exact figure: at a limit of 512, a
  // usage of 512.004 shows as 512 yet is over the limit.
  status.process_memory_mb = round_half_even(current_memory_mb(), 2);
  status.max_memory_usage_mb = config_.max_memory_usage_mb;
  status.scan_paused_due_to_memory = scan_paused_due_to_memory;
  return status;
}

}  // namespace ql
