#pragma once
// Fixtures for the media tests: a scratch directory and images made with the
// image library itself, so no binary fixtures live in the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <vips/vips8>

#include "media/thumbnailer.h"
#include "platform/open_file.h"
#include "support/temp_dir.h"

namespace ql::media::testing {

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

namespace detail {

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg's errors jump back here, so this frame holds no object with a destructor.
inline bool read_jpeg(const std::string& bytes, jpeg_decompress_struct& cinfo,
                      std::vector<unsigned char>& pixels) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo.err);
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  pixels.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace detail

// JPEG bytes as an image, read with libjpeg itself: the service blocks every
// loader of the image library. Throws std::runtime_error when they are no JPEG.
inline vips::VImage decode(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  detail::JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<detail::JpegErrors*>(c->err)->jump, 1);
  };
  std::vector<unsigned char> pixels;
  bool ok = detail::read_jpeg(bytes, cinfo, pixels);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) throw std::runtime_error("not a JPEG");
  // A copy: an image made on foreign memory stays on it.
  VipsImage* image = vips_image_new_from_memory_copy(
      pixels.data(), pixels.size(), static_cast<int>(cinfo.output_width),
      static_cast<int>(cinfo.output_height), cinfo.output_components, VIPS_FORMAT_UCHAR);
  if (!image) throw std::runtime_error(vips_error_buffer());
  return vips::VImage(image);
}

// A file opened for reading by name, as a test may; the service opens files
// only through open_below().
inline OpenFile open_for_reading(const std::string& path) {
  return OpenFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// The thumbnail of a file, opened as the endpoint opens it.
inline std::optional<std::string> thumbnail_of(const std::string& path, const Box& box) {
  OpenFile file = open_for_reading(path);
  if (!file) return std::nullopt;
  return make_thumbnail(file.fd(), box);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline std::int64_t status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// How far the resident size rises above where it stood while the file's
// thumbnail is made, measured in a child so that nothing else counts; -1 when
// it cannot be told, as under a sanitizer, whose shadow memory counts too.
inline std::int64_t peak_growth_bytes(const std::string& path, const Box& box) {
  int pipe_ends[2];
  if (kSanitized || ::pipe(pipe_ends) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    std::int64_t growth = -1;
    if (std::ofstream("/proc/self/clear_refs") << "5") {  // the peak starts again from here
      std::int64_t before = status_kb("VmHWM");
      thumbnail_of(path, box);
      growth = (status_kb("VmHWM") - before) * 1024;
    }
    ssize_t written = ::write(pipe_ends[1], &growth, sizeof growth);
    ::_exit(written == sizeof growth ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::int64_t growth = -1;
  if (child < 0 || ::read(pipe_ends[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipe_ends[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return growth;
}

// Starts the image library once for the whole test binary.
class ImageLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { start_image_library("ql_test_media"); }
};

}  // namespace ql::media::testing
