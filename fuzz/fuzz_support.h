#pragma once
// What the fuzz targets share: the input as text, pieces of it, a temporary tree
// that lives as long as the fuzzer, and a crash when a promise is broken.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace ql::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces between the separators, empty ones included.
inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    pieces.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A broken promise is a finding: libFuzzer keeps the input that caused it.
inline void check(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// A directory made when the fuzzer starts and removed when it ends.
class TempTree {
 public:
  explicit TempTree(const std::string& base = "/tmp") {
    std::string pattern = base + "/ql-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& relative, const std::string& content = "x") const {
    std::string full = path_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full) << content;
    return full;
  }
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, path_ + "/" + relative);
  }

 private:
  std::string path_;
};

}  // namespace ql::fuzz
