/*
 * Builds real files, folders and links for one test below a uniquely named root. The helpers take
 * paths relative to that root, create missing parent folders and return the absolute path, ready
 * to hand to the code under test.
 */
#pragma once
// A fresh directory under /tmp for one test, removed with everything in it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"

namespace ql::testing {

class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/ql-index-XXXXXX";
    // mkdtemp writes the final name into the array, so it must be writable. Resolving the result
    // keeps expected paths equal to resolved ones even where /tmp is itself a link.
    root_ = ql::real_path(::mkdtemp(pattern));
  }
  ~TempTree() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would delete the same tree a second time.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates the file (and its folders) with `bytes` bytes; returns its path.
  std::string file(const std::string& rel, size_t bytes = 0) const {
    std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }
  std::string link(const std::string& target, const std::string& rel) const {
    std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // symlink does not require the target to exist, so tests can make broken links too.
    if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink " + p);
    return p;
  }

 private:
  std::string root_;
};

}  // namespace ql::testing
