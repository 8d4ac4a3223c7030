#include "media/image_decoder.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>

#include "media/jpeg_errors.h"

namespace ql::media {
namespace {

// The DCT-domain scales libjpeg-turbo decodes with SIMD code, largest first.
constexpr unsigned kScaleDenominators[] = {8, 4, 2, 1};
// Each scan of a progressive JPEG passes over every coefficient again, and a
// file may declare thousands of tiny ones: libjpeg-turbo's own advice is to
// stop at a limit; real encoders write about ten.
constexpr int kMaxProgressiveScans = 500;
// The entropy decoder reads every block of the full picture, however far the
// DCT scales it down, and a damaged file's missing blocks cost as much as real
// ones: the full picture may have eight times the pixels a decode may produce,
// which at 1/8 scale costs about what the largest picture decoded whole does.
constexpr std::int64_t kMaxFullPixels = 8 * kMaxDecodedPixels;
// libjpeg's working rows for one row of MCUs, per sample of the picture's
// width: coefficients of up to two block rows per component, and the
// upsampling and colour buffers.
constexpr std::int64_t kWorkingBytesPerColumn = 3 * 2 * 16 * 2 + 4 * 16 * 2;

// Damage that leaves a complete picture (a bad Huffman code, a stray marker) is
// tolerated, as browsers do; only a file that ends early fails.
void ignore_message(j_common_ptr, int) {}

// Called by libjpeg between passes: a file with more scans than any encoder
// writes fails like a damaged one.
void limit_scans(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number > kMaxProgressiveScans) ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
}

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
  JpegErrorManager errors{};
  StreamSource source{};
  jpeg_progress_mgr progress{};
  DecodeBudget::Lease* memory = nullptr;
  Box box;
  std::optional<RowShrinker> shrinker;
  Size full, thumbnail;
  std::vector<std::uint8_t> row, cmyk_row;
};

// The decompressor, reading `d.source`, with its scans counted.
void create_decompressor(JpegDecode& d) {
  jpeg_create_decompress(&d.cinfo);
  d.progress.progress_monitor = limit_scans;
  d.cinfo.progress = &d.progress;
  d.source.base.init_source = no_op;
  d.source.base.fill_input_buffer = fill_from_stream;
  d.source.base.skip_input_data = skip_in_stream;
  d.source.base.resync_to_restart = jpeg_resync_to_restart;
  d.source.base.term_source = no_op;
  d.cinfo.src = &d.source.base;
}

// What the decode will hold once it starts: the coefficients of the whole
// picture when it comes in several scans (progressive), libjpeg's working
// rows, our rows and everything after decoding.
std::int64_t decode_bytes(jpeg_decompress_struct& cinfo, Size scaled, Shrink factors, Size thumbnail) {
  std::int64_t bytes = std::int64_t{cinfo.image_width} * kWorkingBytesPerColumn +
                       std::int64_t{scaled.width} * 7 + bytes_after_decoding(scaled, factors, thumbnail);
  if (jpeg_has_multiple_scans(&cinfo))
    for (int i = 0; i < cinfo.num_components; ++i)
      bytes += std::int64_t{cinfo.comp_info[i].width_in_blocks} * cinfo.comp_info[i].height_in_blocks *
               static_cast<std::int64_t>(sizeof(JBLOCK));
  return bytes;
}

// Runs libjpeg over the whole image. Its errors jump back here, so this frame
// holds no object with a destructor; everything lives in `d`.
bool run_libjpeg(JpegDecode& d) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(d.errors.jump)) return false;
  create_decompressor(d);
  jpeg_read_header(&cinfo, TRUE);
  d.full = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
  if (std::int64_t{d.full.width} * d.full.height > kMaxFullPixels) return false;
  d.thumbnail = thumbnail_size(d.full, d.box);
  cinfo.scale_num = 1;
  cinfo.scale_denom = scale_denominator(d.full, d.thumbnail);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  if (!decode_allowed(cinfo.output_width, cinfo.output_height)) return false;
  Size scaled{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
  Shrink factors = whole_shrink(scaled, d.thumbnail);
  std::int64_t bytes = decode_bytes(cinfo, scaled, factors, d.thumbnail);
  if (!d.memory->hold(bytes)) return false;
  // libjpeg's large buffers may not outgrow what was held for them.
  cinfo.mem->max_memory_to_use = static_cast<long>(bytes);
  d.shrinker.emplace(scaled, factors);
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

std::optional<DecodedImage> decode_jpeg(ByteStream& in, const Box& box, DecodeBudget::Lease& memory) {
  JpegDecode d;
  d.box = box;
  d.memory = &memory;
  d.source.stream = &in;
  d.cinfo.err = jump_on_error(d.errors);
  d.errors.base.emit_message = ignore_message;
  struct Destroy {
    jpeg_decompress_struct* cinfo;
    ~Destroy() { jpeg_destroy_decompress(cinfo); }
  } destroy{&d.cinfo};
  if (!run_libjpeg(d) || !d.shrinker->done()) return std::nullopt;
  int denominator = static_cast<int>(d.cinfo.scale_denom);
  Shrink factors = d.shrinker->factors();
  return DecodedImage{d.shrinker->take(), d.thumbnail, d.full,
                      Shrink{denominator * factors.x, denominator * factors.y}};
}

}  // namespace ql::media
