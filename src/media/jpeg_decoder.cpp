#include "media/image_decoder.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>

namespace ql::media {
namespace {

// The DCT-domain scales libjpeg-turbo decodes with SIMD code, largest first.
constexpr unsigned kScaleDenominators[] = {8, 4, 2, 1};
// A progressive JPEG holds every coefficient of the full image until its last
// scan: it gets the same budget as the decoded pixels.
constexpr long kMaxJpegMemoryBytes = 4 * kMaxDecodedPixels;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Damage that leaves a complete picture (a bad Huffman code, a stray marker) is
// tolerated, as browsers do; only a file that ends early fails.
void ignore_message(j_common_ptr, int) {}

struct StreamSource {
  jpeg_source_mgr base;
  ByteStream* stream;
};

void no_op(j_decompress_ptr) {}

boolean fill_from_stream(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
  std::span<const std::uint8_t> block = source->stream->next_block();
  // A truncated file fails here rather than ending in grey rows.
  if (block.empty()) ERREXIT(cinfo, JERR_INPUT_EOF);
  source->base.next_input_byte = block.data();
  source->base.bytes_in_buffer = block.size();
  return TRUE;
}

void skip_in_stream(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
    count -= static_cast<long>(source->bytes_in_buffer);
    fill_from_stream(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// Adobe's CMYK JPEGs store each channel inverted (255 is no ink); others store ink.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    unsigned black = inverted ? cmyk[3] : 255 - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      unsigned paper = inverted ? cmyk[c] : 255 - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((paper * black + 127) / 255);
    }
  }
}

unsigned scale_denominator(Size full, Size target) {
  for (unsigned denominator : kScaleDenominators) {
    // libjpeg rounds scaled sides up.
    auto scaled = [denominator](int side) {
      return (static_cast<unsigned>(side) + denominator - 1) / denominator;
    };
    if (scaled(full.width) >= static_cast<unsigned>(target.width) &&
        scaled(full.height) >= static_cast<unsigned>(target.height))
      return denominator;
  }
  return 1;
}

struct JpegDecode {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  StreamSource source{};
  Box box;
  std::optional<RowShrinker> shrinker;
  Size full, thumbnail;
  std::vector<std::uint8_t> row, cmyk_row;
};

// The decompressor, reading `d.source`, and bound to the memory budget.
void create_decompressor(JpegDecode& d) {
  jpeg_create_decompress(&d.cinfo);
  d.cinfo.mem->max_memory_to_use = kMaxJpegMemoryBytes;
  d.source.base.init_source = no_op;
  d.source.base.fill_input_buffer = fill_from_stream;
  d.source.base.skip_input_data = skip_in_stream;
  d.source.base.resync_to_restart = jpeg_resync_to_restart;
  d.source.base.term_source = no_op;
  d.cinfo.src = &d.source.base;
}

// Runs libjpeg over the whole image. Its errors jump back here, so this frame
// holds no object with a destructor; everything lives in `d`.
bool run_libjpeg(JpegDecode& d) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(d.errors.jump)) return false;
  create_decompressor(d);
  jpeg_read_header(&cinfo, TRUE);
  d.full = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
  d.thumbnail = thumbnail_size(d.full, d.box);
  cinfo.scale_num = 1;
  cinfo.scale_denom = scale_denominator(d.full, d.thumbnail);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  if (!decode_allowed(cinfo.output_width, cinfo.output_height)) return false;
  Size scaled{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
  d.shrinker.emplace(scaled, whole_shrink(scaled, d.thumbnail));
  d.row.resize(static_cast<std::size_t>(scaled.width) * 3);
  d.cmyk_row.resize(cmyk ? static_cast<std::size_t>(scaled.width) * 4 : 0);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW target = cmyk ? d.cmyk_row.data() : d.row.data();
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) return false;
    if (cmyk) cmyk_to_rgb(d.cmyk_row.data(), d.row.data(), scaled.width, cinfo.saw_Adobe_marker);
    d.shrinker->add_row(d.row.data());
  }
  return true;
}

}  // namespace

std::optional<DecodedImage> decode_jpeg(ByteStream& in, const Box& box) {
  JpegDecode d;
  d.box = box;
  d.source.stream = &in;
  d.cinfo.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = jump_out;
  d.errors.base.emit_message = ignore_message;
  struct Destroy {
    jpeg_decompress_struct* cinfo;
    ~Destroy() { jpeg_destroy_decompress(cinfo); }
  } destroy{&d.cinfo};
  if (!run_libjpeg(d) || !d.shrinker->done()) return std::nullopt;
  int shrink = static_cast<int>(d.cinfo.scale_denom) * d.shrinker->factor();
  return DecodedImage{d.shrinker->take(), d.thumbnail, d.full, shrink};
}

}  // namespace ql::media
