#include "index/file_indexer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/console.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "util/text.h"

namespace ql {
namespace {

constexpr double kBytesPerMb = 1024.0 * 1024.0;

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name of the folder holding `path`: empty for a file directly in "/".
std::string_view parent_name(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  return last_component(parent);
}

// The folder part of a real path, as records store it: "" for a file directly in "/".
std::string_view folder_path(std::string_view real) {
  size_t slash = real.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : real.substr(0, slash);
}

}  // namespace

FileIndexer::FileIndexer(const AppConfig& config)
    : config_(config), image_formats_set(config.image_formats.begin(), config.image_formats.end()) {}

bool FileIndexer::is_image(std::string_view path) const {
  std::string ext = file_extension(path);
  return !ext.empty() && image_formats_set.contains(ext);
}

std::optional<FileIndexer::RootMatch> FileIndexer::match_real(std::string_view real) const {
  for (size_t i = 0; i < config_.scan_dirs.size(); ++i)
    if (path_within(real, config_.scan_dirs[i])) return RootMatch{static_cast<int>(i), config_.scan_dirs[i]};
  return std::nullopt;
}

bool FileIndexer::size_ok(const FileStatus& status) const {
  return static_cast<double>(status.size) / kBytesPerMb <= static_cast<double>(config_.max_file_size_mb);
}

double FileIndexer::current_memory_mb() const {
  if (std::optional<int64_t> bytes = resident_memory_bytes())
    return static_cast<double>(*bytes) / kBytesPerMb;
  if (std::optional<int64_t> bytes = peak_resident_bytes()) return static_cast<double>(*bytes) / kBytesPerMb;
  return 0.0;
}

bool FileIndexer::memory_ok() const {
  int64_t limit = config_.max_memory_usage_mb;
  return limit <= 0 || current_memory_mb() <= static_cast<double>(limit);
}

FileMetaPtr FileIndexer::build_meta(const std::string& path, std::string_view real, const FileStatus& status,
                                    const RootMatch& root, const FolderPtr& folder) {
  thread_local FileMeta::Fields fields;  // reused: its texts keep their capacity
  fields.filename.assign(last_component(path));
  fields.dirname.assign(parent_name(path));
  fields.root_index = root.index;
  if (root.index < 0 || real.size() == root.dir.size())
    fields.rel_path.assign(last_component(real));
  else
    fields.rel_path.assign(real.substr(root.dir.size() + (root.dir.back() == '/' ? 0 : 1)));
  fields.file_format = file_extension(path);
  fields.size = status.size;
  fields.modify_time = status.modified.seconds();
  fields.change_time = status.changed.seconds();
  fields.abs_path.assign(real);
  fields.folder = folder ? folder : folders_.get(folder_path(real), fields.dirname);
  FileMetaPtr record = FileMeta::make(fields);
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
    upsert_resolved(path, real_path(path), *status, is_image(path), nullptr);
  } catch (const std::exception& e) {
    console_line("索引更新失败: " + path + " -> " + e.what());
  }
}

void FileIndexer::upsert_entry(const std::string& path, const ScanDir& dir, const DirEntry& entry) {
  if (entry.kind != EntryKind::regular) return upsert_file(path);
  try {
    // The listing already said "regular file", and the directory's real path is
    // known, so a file that is not an image costs neither a status call nor a
    // resolution, and an image's status usually came with the listing.
    thread_local std::string real;
    real.assign(dir.real_path);
    if (real.back() != '/') real.push_back('/');
    real.append(entry.name);
    if (!is_image(entry.name)) {
      if (match_real(real)) remove_key(real);
      return;
    }
    std::optional<FileStatus> status = entry.has_status ? entry.status : stat_path(path);
    if (!status || !status->regular()) return;
    upsert_resolved(path, real, *status, true, dir.folder);
  } catch (const std::exception& e) {
    console_line("索引更新失败: " + path + " -> " + e.what());
  }
}

void FileIndexer::remove_file(const std::string& path) {
  try {
    remove_key(real_path(path));
  } catch (const std::exception& e) {
    console_line("索引删除失败: " + path + " -> " + e.what());
  }
}

void FileIndexer::scan_root(const std::string& root, int64_t& total, ScanProgress* progress) {
  const std::string real_root = real_path(root);
  WalkOptions options;
  // The memory guard tests before each file: with a limit set, each directory is
  // listed only when the scan comes to it and each file examined in its turn.
  if (config_.max_memory_usage_mb <= 0) {
    options.status_for = [this](std::string_view name) { return is_image(name); };
    options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWalkThreads);
  }
  std::string path;
  walk_top_down(root, options, [&](const std::string& dir, const std::vector<DirEntry>& files) {
    if (progress) progress->directory_entered();
    // Below the root the walk enters no links, so a directory's real path is the
    // root's real path followed by the same names.
    std::string_view below = std::string_view(dir).substr(root.size());
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    ScanDir here;
    here.real_path = below.empty() ? real_root : join_path(real_root, below);
    if (!files.empty())
      here.folder = folders_.get(folder_path(join_path(here.real_path, files.front().name)),
                                 parent_name(join_path(dir, files.front().name)));
    for (const DirEntry& entry : files) {
      path.assign(dir);
      if (path.back() != '/') path.push_back('/');
      path.append(entry.name);
      if (!memory_ok()) {
        scan_paused_due_to_memory = true;
        console_line("内存占用超过阈值，扫描已暂停");
        break;
      }
      upsert_entry(path, here, entry);
      ++total;
      if (progress) progress->file_seen();
    }
    return !scan_paused_due_to_memory;
  });
}

void FileIndexer::initial_scan(ScanProgress* progress) {
  if (progress) progress->begin([this] { return basic_stats().images_count; });
  int64_t total = 0;
  for (const std::string& root : config_.scan_dirs) {
    scan_root(root, total, progress);
    if (scan_paused_due_to_memory) break;
  }
  if (progress) progress->finish();
  BasicStats stats = basic_stats();
  double mem_mb = current_memory_mb();
  console_line("已加入搜索的图片数量: " + std::to_string(stats.images_count) +
               " / 扫描文件总数: " + std::to_string(total) +
               " / 总数据量大小: " + fixed_decimals(static_cast<double>(stats.total_size) / kBytesPerMb, 2) +
               " MB / 进程内存占用: " + fixed_decimals(mem_mb, 2) + " MB");
}

IndexSnapshot FileIndexer::snapshot() {
  MutexLock lock(index_lock);
  return index.snapshot();
}

BasicStats FileIndexer::basic_stats() const {
  MutexLock lock(index_lock);
  return BasicStats{static_cast<int64_t>(index.size()), index.total_bytes()};
}

MemoryStatus FileIndexer::memory_status() const {
  MemoryStatus status;
  status.process_memory_mb = round_half_even(current_memory_mb(), 2);
  status.max_memory_usage_mb = config_.max_memory_usage_mb;
  status.scan_paused_due_to_memory = scan_paused_due_to_memory;
  return status;
}

ScanProgress::ScanProgress(Draw draw, Clock clock) : draw_(std::move(draw)), clock_(std::move(clock)) {}

void ScanProgress::begin(ImageCount images) {
  images_ = std::move(images);
  started_ = clock_();
  next_draw_ = started_ + kProgressRedrawInterval;
}

void ScanProgress::tick() {
  auto now = clock_();
  if (now < next_draw_) return;
  next_draw_ = now + kProgressRedrawInterval;
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  int64_t per_second = elapsed_ms > 0 ? files_ * 1000 / elapsed_ms : 0;
  int64_t images = images_ ? images_() : 0;
  draw_("扫描中: 目录 " + std::to_string(directories_) + " / 文件 " + std::to_string(files_) +
        " / 已加入图片 " + std::to_string(images) + " / 每秒 " + std::to_string(per_second) + " 个文件");
  drawn_ = true;
}

void ScanProgress::finish() {
  if (drawn_) draw_("");
  drawn_ = false;
}

std::unique_ptr<ScanProgress> terminal_scan_progress() {
  if (!notices_on_terminal()) return nullptr;
  return std::make_unique<ScanProgress>(status_line);
}

}  // namespace ql
