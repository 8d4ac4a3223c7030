/*
 * Gives a test its own directory tree and, through a second guard, its own working directory, both
 * undone by destructors. The helpers that create entries turn a relative name into a path below
 * the root, make what is missing above it and return the full path, so calls can be nested in the
 * code under test.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace ql::testing {
namespace {

void make_parent(const std::string& path) { fs::create_directories(fs::path(path).parent_path()); }

}  // namespace

TempDir::TempDir() : TempDir(fs::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/ql-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the created name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = real_path(pattern);
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem errors from being thrown out of the destructor.
  std::error_code ignored;
  // A test may have taken the owner's rights away to provoke a failure.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempDir::write_file(const std::string& relative, const std::string& bytes) const {
  std::string file = path(relative);
  make_parent(file);
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before the path is returned.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

std::string TempDir::file(const std::string& relative, size_t size) const {
  return write_file(relative, std::string(size, 'x'));
}

std::string TempDir::make_dir(const std::string& relative) const {
  std::string dir = path(relative);
  fs::create_directories(dir);
  return dir;
}

std::string TempDir::link(const std::string& target, const std::string& relative) const {
  std::string link = path(relative);
  make_parent(link);
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
  return link;
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(fs::current_path().string()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() { fs::current_path(old_); }

}  // namespace ql::testing
