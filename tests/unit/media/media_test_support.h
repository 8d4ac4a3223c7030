#pragma once
// Fixtures for the media tests: a scratch directory and images made with the
// image library itself, so no binary fixtures live in the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <vips/vips8>

#include "media/thumbnailer.h"

namespace ql::media::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ql-media-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A solid image of the given pixel values (1 to 4 bands).
inline vips::VImage solid(int width, int height, const std::vector<double>& pixel) {
  VipsInterpretation kind = pixel.size() < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  return vips::VImage::black(width, height)
      .new_from_image(pixel)
      .copy(vips::VImage::option()->set("interpretation", kind));
}

inline void save(const vips::VImage& image, const std::string& path, vips::VOption* options = nullptr) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  image.write_to_file(path.c_str(), options);
}

inline vips::VImage decode(const std::string& bytes) {
  // Decoded at once: the library reads a buffer lazily and does not copy it.
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

// The thumbnail of the file at `path`, opened as the endpoint opens it; nothing
// when it cannot be opened.
inline std::optional<std::string> thumbnail_of(const std::string& path, const Box& box) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> jpeg = make_thumbnail(fd, box);
  ::close(fd);
  return jpeg;
}

// Starts the image library once for the whole test binary.
class ImageLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { start_image_library("ql_test_media"); }
};

}  // namespace ql::media::testing
