#include "media/jpeg_encoder.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <stdexcept>

namespace ql::media {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

struct JpegEncode {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
};

// Runs libjpeg over the whole image. Its errors jump back here, so this frame
// holds no object with a destructor; everything lives in `e`.
bool run_libjpeg(JpegEncode& e, const RgbImage& image, int quality) {
  if (setjmp(e.errors.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  jpeg_mem_dest(&e.cinfo, &e.out, &e.out_size);
  e.cinfo.image_width = static_cast<JDIMENSION>(image.size.width);
  e.cinfo.image_height = static_cast<JDIMENSION>(image.size.height);
  e.cinfo.input_components = 3;
  e.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, quality, TRUE);
  jpeg_start_compress(&e.cinfo, TRUE);
  std::size_t stride = static_cast<std::size_t>(image.size.width) * 3;
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    auto row = const_cast<JSAMPROW>(image.pixels.data() + stride * e.cinfo.next_scanline);
    jpeg_write_scanlines(&e.cinfo, &row, 1);
  }
  jpeg_finish_compress(&e.cinfo);
  return true;
}

}  // namespace

std::string encode_jpeg(const RgbImage& image, int quality) {
  JpegEncode e;
  e.cinfo.err = jpeg_std_error(&e.errors.base);
  e.errors.base.error_exit = jump_out;
  struct Release {
    JpegEncode& e;
    ~Release() {
      jpeg_destroy_compress(&e.cinfo);
      std::free(e.out);
    }
  } release{e};
  if (!run_libjpeg(e, image, quality)) throw std::runtime_error("JPEG encoding failed");
  return std::string(reinterpret_cast<const char*>(e.out), e.out_size);
}

}  // namespace ql::media
