#pragma once
// A fresh directory under the system's temporary directory for one test, removed
// with everything in it at the end.
#include <cstddef>
#include <string>

namespace ql::testing {

class TempDir {
 public:
  // The directory's real path, so that it compares equal to what the index stores.
  TempDir();
  // Below `parent` instead (a particular file system, such as a tmpfs).
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(const std::string& relative) const { return path_ + "/" + relative; }
  std::string operator/(const std::string& relative) const { return path(relative); }

  // Each creates the missing parent directories and returns the path it made.
  // The bytes exactly as given (no line-end translation).
  std::string write_file(const std::string& relative, const std::string& bytes) const;
  // A file of `size` filler bytes.
  std::string file(const std::string& relative, size_t size = 0) const;
  std::string make_dir(const std::string& relative) const;
  // A symbolic link at `relative` to `target`, which is written as given.
  std::string link(const std::string& target, const std::string& relative) const;

 private:
  std::string path_;
};

// Runs the test body in another working directory and restores the old one.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

}  // namespace ql::testing
