/*
 * Encodes in-memory pictures as whole image files held in strings: JPEG, PNG and WebP go through
 * libjpeg, libspng and libwebp, while GIF and TIFF are put together here byte by byte. For
 * palettes, each pixel is packed into one integer key, distinct keys are numbered, and pixels are
 * then looked up by the same key. GIF indices pass through an LZW coder into a bit packer, which
 * cuts its bytes into length-prefixed blocks. An encoder's refusal surfaces as std::runtime_error.
 */
#include "support/picture_files.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <spng.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "media/jpeg_errors.h"

namespace ql::testing {
namespace {

// Built byte by byte, so the machine's own byte order plays no part: 0x0112 gives 12 01. Bits
// above the low 16 are dropped.
std::string le16(std::uint32_t v) { return {char(v & 0xff), char(v >> 8 & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// The EXIF block of an APP1 marker holding only the orientation tag.
std::string exif_orientation(int orientation) {
  // One directory entry: the count of entries, then tag, type (3 is a 16-bit value), number of
  // values and the value itself. The value fills only half of its four-byte field, hence the
  // le16(0) after it; the closing le32(0) says that no further directory follows.
  std::string ifd = le16(1) + le16(0x0112) + le16(3) + le32(1) + le16(orientation) + le16(0) + le32(0);
  // The length is given because the literal contains NUL bytes. Offset 8 counts from "II", not
  // from "Exif": four bytes of header and four of the offset itself.
  return std::string("Exif\0\0II*\0", 10) + le32(8) + ifd;
}

// Lives in the caller's frame, so the caller can still reach the codec state and the output buffer
// after an error has jumped out of run_libjpeg.
struct JpegEncode {
  jpeg_compress_struct cinfo{};
  media::JpegErrorManager errors{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
};

// libjpeg's errors jump back here, so this frame holds no object with a destructor.
bool run_libjpeg(JpegEncode& e, int width, int height, int channels, const RowFill& fill,
                 const JpegOptions& options, std::uint8_t* row) {
  if (setjmp(e.errors.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  jpeg_mem_dest(&e.cinfo, &e.out, &e.out_size);
  e.cinfo.image_width = static_cast<JDIMENSION>(width);
  e.cinfo.image_height = static_cast<JDIMENSION>(height);
  e.cinfo.input_components = channels;
  e.cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on in_color_space, so it is set first. Quality and progression come after,
  // or the defaults would overwrite them.
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&e.cinfo);
  jpeg_start_compress(&e.cinfo, TRUE);
  // A marker may only be written between jpeg_start_compress and the first scanline. Orientation 0
  // writes no EXIF block at all.
  if (options.orientation != 0) {
    std::string exif = exif_orientation(options.orientation);
    jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  }
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    fill(static_cast<int>(e.cinfo.next_scanline), row);
    // CMYK is stored inverted, as is customary in Adobe-style JPEGs, so no ink (0) is written as
    // 255. The row is changed in place, so `fill` has to write all of it each time, or old samples
    // would be inverted twice.
    if (channels == 4)
      for (int i = 0; i < width * 4; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
    jpeg_write_scanlines(&e.cinfo, &row, 1);
  }
  jpeg_finish_compress(&e.cinfo);
  return true;
}

// The picture's pixels with grey made RGB (keeping any alpha): what WebP and
// PLTE hold.
Picture in_colour(const Picture& picture) {
  // One channel becomes three and two become four: grey 80 with alpha 200 turns into 80, 80, 80,
  // 200.
  if (picture.channels > 2) return picture;
  Picture colour{picture.width, picture.height, picture.channels + 2, {}};
  colour.samples.reserve(picture.samples.size() / picture.channels * colour.channels);
  for (std::size_t i = 0; i < picture.samples.size(); i += picture.channels) {
    colour.samples.insert(colour.samples.end(), 3, picture.samples[i]);
    if (picture.channels == 2) colour.samples.push_back(picture.samples[i + 1]);
  }
  return colour;
}

// The first channel ends up highest: RGB (1, 2, 3) packs to 0x010203, and with four channels alpha
// is the lowest byte. Keys compare only between pictures with equal channel counts, since grey 5
// and RGB (0, 0, 5) both give 5.
std::uint32_t packed_pixel(const Picture& picture, std::size_t i) {
  std::uint32_t packed = 0;
  for (int c = 0; c < picture.channels; ++c) packed = packed << 8 | picture.samples[i * picture.channels + c];
  return packed;
}

// Each distinct pixel of the pictures (its samples packed) and its index, in
// order of first appearance.
std::map<std::uint32_t, int> colours_of(const std::vector<const Picture*>& pictures, std::size_t at_most) {
  // A new colour's index is the map's size before it goes in, so indices run from 0 without gaps,
  // and a repeated colour keeps its first one. The map iterates in key order, so callers must take
  // the index from the entry rather than count along.
  std::map<std::uint32_t, int> colours;
  for (const Picture* picture : pictures)
    for (std::size_t i = 0; i < picture->samples.size() / picture->channels; ++i)
      if (colours.emplace(packed_pixel(*picture, i), static_cast<int>(colours.size())).second &&
          colours.size() > at_most)
        throw std::invalid_argument("more colours than the palette holds");
  return colours;
}

std::string encoded_png(spng_ctx* ctx, const std::vector<std::uint8_t>& image) {
  int status = spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (status != 0) throw std::runtime_error(std::string("libspng: ") + spng_strerror(status));
  std::size_t size = 0;
  // libspng hands the finished buffer over to the caller, who must release it with free().
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx, &size, &status), std::free);
  if (!png) throw std::runtime_error(std::string("libspng: ") + spng_strerror(status));
  return std::string(static_cast<const char*>(png.get()), size);
}

// GIF's variable-width LZW codes for a stream of palette indices, packed low
// bits first. A code's width grows when the next code to be defined needs more
// bits; a full table starts afresh behind a clear code.
class LzwCodes {
 public:
  // Codes below clear_ stand for the palette indices themselves, clear_ + 1 ends the stream, and
  // strings are numbered from clear_ + 2. With min_bits 2 that is 4, 5 and 6, starting at a width
  // of 3 bits. The stream has to open with a clear code, which restart() writes.
  explicit LzwCodes(int min_bits) : min_bits_(min_bits), clear_(1 << min_bits), bits_(min_bits + 1) {
    restart();
  }

  // Extends the current string while the table knows it, and writes a code only when it doesn't.
  // With min_bits 2, the indices 1, 1, 1 followed by finish() give the codes 4 (clear), 1, 6 (the
  // string "1 1", just defined) and 5 (end).
  void add(int index) {
    if (prefix_ < 0) {
      prefix_ = index;
      return;
    }
    // The index takes the low 8 bits, so it must be below 256 for keys to stay distinct.
    std::uint32_t key = static_cast<std::uint32_t>(prefix_) << 8 | static_cast<std::uint32_t>(index);
    if (auto known = strings_.find(key); known != strings_.end()) {
      prefix_ = known->second;
      return;
    }
    put(prefix_);
    if (next_ < kLastCode) {
      strings_.emplace(key, next_++);
    } else {
      // The index that didn't fit is not lost: it becomes the first prefix under the fresh table.
      restart();
    }
    prefix_ = index;
  }

  // Ends with the last string and the end code.
  std::string finish() {
    // With no index added, prefix_ is still -1 and the stream holds just the clear and end codes.
    if (prefix_ >= 0) put(prefix_);
    put(clear_ + 1);
    return codes_.finish();
  }

 private:
  // The table's last code is left undefined, as the common encoders leave it.
  static constexpr int kLastCode = 4095, kMaxBits = 12;

  // The clear code, at the width of the codes before it.
  void restart() {
    put(clear_);
    strings_.clear();
    bits_ = min_bits_ + 1;
    next_ = clear_ + 2;
  }

  void put(int code) {
    codes_.put(code, bits_);
    // The check comes before add() defines next_, which keeps the width in step with a decoder,
    // whose table lags one entry behind. With min_bits 2, three codes after the clear go out in 3
    // bits; at the third next_ is 8, so the following one takes 4 bits.
    if (next_ >= 1 << bits_ && bits_ < kMaxBits) ++bits_;
  }

  const int min_bits_, clear_;
  int bits_ = 0, next_ = 0, prefix_ = -1;
  std::unordered_map<std::uint32_t, int> strings_;  // a string's code by its prefix's code and last index
  GifCodeStream codes_;
};

// The last field is four bytes wide. A single 16-bit value (type 3) sits in its first two bytes;
// otherwise the field takes `value` whole, which may be an offset to data stored elsewhere.
std::string tiff_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  return le16(tag) + le16(type) + le32(count) +
         (type == 3 && count == 1 ? le16(value) + le16(0) : le32(value));
}

}  // namespace

std::string jpeg_file(int width, int height, int channels, const RowFill& fill, const JpegOptions& options) {
  if (channels != 1 && channels != 3 && channels != 4)
    throw std::invalid_argument("JPEG holds 1, 3 or 4 channels");
  // The row buffer belongs to this frame, because a jump out of run_libjpeg would skip its
  // destructor there.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  JpegEncode e;
  // Set before run_libjpeg, since creating the compressor can already report an error.
  e.cinfo.err = media::jump_on_error(e.errors);
  bool ok = run_libjpeg(e, width, height, channels, fill, options, row.data());
  jpeg_destroy_compress(&e.cinfo);
  std::string jpeg = ok ? std::string(reinterpret_cast<const char*>(e.out), e.out_size) : "";
  std::free(e.out);
  if (!ok) throw std::runtime_error("libjpeg refused the picture");
  return jpeg;
}

std::string jpeg_file(const Picture& picture, const JpegOptions& options) {
  std::size_t stride = static_cast<std::size_t>(picture.width) * picture.channels;
  // Each row is copied out, so the inversion of CMYK rows in run_libjpeg leaves the picture
  // untouched.
  return jpeg_file(
      picture.width, picture.height, picture.channels,
      [&](int y, std::uint8_t* row) { std::copy_n(picture.samples.begin() + y * stride, stride, row); },
      options);
}

std::string png_file(const Picture& picture, const PngOptions& options) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  constexpr std::uint8_t kColourTypes[] = {0, 0, 4, 2, 6};  // by the number of channels
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(picture.width);
  ihdr.height = static_cast<std::uint32_t>(picture.height);
  ihdr.bit_depth = options.sixteen_bits ? 16 : 8;
  ihdr.color_type = options.palette ? 3 : kColourTypes[picture.channels];
  ihdr.interlace_method = options.interlaced ? 1 : 0;
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<std::uint8_t> image;
  if (options.palette) {
    Picture colour = in_colour(picture);
    // Opaque alpha is added so that keys have one layout, with red in the top byte and alpha in
    // the lowest.
    if (colour.channels == 3) colour = joined_channels({colour, solid(colour.width, colour.height, {255})});
    std::map<std::uint32_t, int> colours = colours_of({&colour}, 256);
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = trns.n_type3_entries = static_cast<std::uint32_t>(colours.size());
    for (auto [packed, index] : colours) {
      plte.entries[index] = {std::uint8_t(packed >> 24), std::uint8_t(packed >> 16),
                             std::uint8_t(packed >> 8), 0};
      trns.type3_alpha[index] = static_cast<std::uint8_t>(packed);
    }
    spng_set_plte(ctx.get(), &plte);
    // Transparency is written only when some colour is not fully opaque. It refers to palette
    // entries, so it follows the palette.
    if (std::any_of(colours.begin(), colours.end(), [](auto c) { return (c.first & 0xff) != 0xff; }))
      spng_set_trns(ctx.get(), &trns);
    for (std::size_t i = 0; i < colour.samples.size() / 4; ++i)
      image.push_back(static_cast<std::uint8_t>(colours.at(packed_pixel(colour, i))));
  } else if (options.sixteen_bits) {
    // Equal bytes read the same in either byte order: 0x80 becomes 0x8080, and 255 becomes 65535.
    for (std::uint8_t sample : picture.samples) image.insert(image.end(), 2, sample);  // v * 257, big-endian
  } else {
    image = picture.samples;
  }
  return encoded_png(ctx.get(), image);
}

std::string webp_file(const Picture& picture, const WebpOptions& options) {
  Picture colour = in_colour(picture);
  int stride = colour.width * colour.channels;
  std::uint8_t* out = nullptr;
  const std::uint8_t* samples = colour.samples.data();
  float quality = static_cast<float>(options.quality);
  // These calls return 0 on failure. Even the lossless ones may change the colour under fully
  // transparent pixels, as libwebp's simple interface does not ask for exact values there.
  std::size_t size =
      colour.channels == 4
          ? (options.lossless ? WebPEncodeLosslessRGBA(samples, colour.width, colour.height, stride, &out)
                              : WebPEncodeRGBA(samples, colour.width, colour.height, stride, quality, &out))
          : (options.lossless ? WebPEncodeLosslessRGB(samples, colour.width, colour.height, stride, &out)
                              : WebPEncodeRGB(samples, colour.width, colour.height, stride, quality, &out));
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> release(out, WebPFree);
  if (size == 0) throw std::runtime_error("libwebp refused the picture");
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string animated_webp_file(const std::vector<Picture>& frames, const WebpOptions& options) {
  constexpr int kFrameMs = 100;
  WebPAnimEncoderOptions animation;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&animation) || !WebPConfigInit(&config))
    throw std::runtime_error("libwebp: version mismatch");
  config.quality = static_cast<float>(options.quality);
  config.lossless = options.lossless;
  // The first frame sets the canvas size, and an empty list throws at at(0).
  std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
      WebPAnimEncoderNew(frames.at(0).width, frames.at(0).height, &animation), WebPAnimEncoderDelete);
  int timestamp = 0;
  for (const Picture& frame : frames) {
    Picture colour = in_colour(frame);
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Must be set before the import, which otherwise converts the samples to YUV.
    picture.use_argb = 1;
    picture.width = colour.width;
    picture.height = colour.height;
    int stride = colour.width * colour.channels;
    bool imported = colour.channels == 4 ? WebPPictureImportRGBA(&picture, colour.samples.data(), stride)
                                         : WebPPictureImportRGB(&picture, colour.samples.data(), stride);
    bool added = imported && WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
    // The import allocated memory inside the picture, so it is released before a refusal is
    // thrown.
    WebPPictureFree(&picture);
    if (!added) throw std::runtime_error("libwebp refused a frame");
    timestamp += kFrameMs;
  }
  WebPData data;
  WebPDataInit(&data);
  // The null frame marks the end and gives the last frame its duration: three frames start at 0,
  // 100 and 200 ms, and the closing timestamp is 300.
  bool assembled = WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) &&
                   WebPAnimEncoderAssemble(encoder.get(), &data);
  std::string webp = assembled ? std::string(reinterpret_cast<const char*>(data.bytes), data.size) : "";
  WebPDataClear(&data);
  if (!assembled) throw std::runtime_error("libwebp could not assemble the animation");
  return webp;
}

std::string gif_file(const std::vector<Picture>& frames, const GifOptions& options) {
  const Picture& first = frames.at(0);
  std::vector<const Picture*> pictures;
  for (const Picture& frame : frames) {
    // One palette serves all frames, and its keys match only when the channel counts do.
    if (frame.width != first.width || frame.height != first.height || frame.channels != first.channels ||
        (frame.channels != 1 && frame.channels != 3))
      throw std::invalid_argument("GIF frames are grey or RGB, of one size");
    pictures.push_back(&frame);
  }
  std::map<std::uint32_t, int> colours = colours_of(pictures, std::size_t{1} << options.bits);
  // The table has its full size even when fewer colours occur: 3 bits make 8 entries, or 24 bytes,
  // with the unused ones left black.
  std::string table(static_cast<std::size_t>(3) << options.bits, '\0');
  for (auto [packed, index] : colours)
    for (int c = 0; c < 3; ++c)
      table[3 * index + c] = static_cast<char>(first.channels == 1 ? packed : packed >> (16 - 8 * c));
  // GIF stores the table size as an exponent less one. For 2 bits the field is 1, and the flag
  // byte becomes 0x80 | 0x10 | 0x01 = 0x91.
  const int size_field = options.bits - 1;
  std::string gif = "GIF89a" + le16(first.width) + le16(first.height) +
                    std::string{char(0x80 | size_field << 4 | size_field), 0, 0} + table;
  if (frames.size() > 1) gif += std::string("!\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19);  // loop for ever
  // GIF allows no LZW code size below 2, even for a two-colour palette.
  const int min_bits = std::max(2, options.bits);
  for (const Picture& frame : frames) {
    gif += std::string("!\xf9\x04\0", 4) + le16(10) + std::string(2, '\0');  // a tenth of a second
    gif += ',' + le32(0) + le16(frame.width) + le16(frame.height) + char(options.interlaced ? 0x40 : 0);
    // Each frame's data is a stream of its own, so the string table must not carry over.
    LzwCodes codes(min_bits);
    for (int y : gif_row_order(frame.height, options.interlaced))
      for (int x = 0; x < frame.width; ++x)
        codes.add(colours.at(packed_pixel(frame, static_cast<std::size_t>(y) * frame.width + x)));
    gif += char(min_bits) + codes.finish();
  }
  return gif + ';';
}

void GifCodeStream::put(int code, int bits) {
  // The new code goes above the bits still waiting. The 3-bit codes 4, 1 and 6 add up to 4 + 8 +
  // 384 = 0x18c, so byte 0x8c goes out and one bit stays. A code must fit in `bits`, or it would
  // spill into the next one.
  pending_ |= static_cast<std::uint32_t>(code) << pending_bits_;
  for (pending_bits_ += bits; pending_bits_ >= 8; pending_bits_ -= 8, pending_ >>= 8)
    bytes_.push_back(static_cast<char>(pending_ & 0xff));
}

// Pads the last byte with zero bits and splits the data into blocks, each behind its length byte.
// 600 bytes become blocks of 255, 255 and 90; the zero length at the end closes the list, and is
// all that an empty stream gives.
std::string GifCodeStream::finish() {
  if (pending_bits_ > 0) bytes_.push_back(static_cast<char>(pending_ & 0xff));
  pending_ = 0;
  pending_bits_ = 0;
  std::string out;
  for (std::size_t at = 0; at < bytes_.size(); at += 255) {
    std::size_t size = std::min<std::size_t>(255, bytes_.size() - at);
    out += static_cast<char>(size);
    out.append(bytes_, at, size);
  }
  return out + '\0';
}

std::vector<int> gif_row_order(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // Four passes as first row and step. For height 10 they give 0 8, then 4, then 2 6, then 1 3 5 7
  // 9; in a low picture a pass that starts below the last row adds nothing.
  for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
    for (int y = start; y < height; y += step) rows.push_back(y);
  return rows;
}

std::string tiff_file(const Picture& picture) {
  if (picture.channels != 1 && picture.channels != 3) throw std::invalid_argument("TIFF here is grey or RGB");
  constexpr std::uint32_t kEntries = 9, kIfdAt = 8, kShort = 3, kLong = 4;
  // Offsets count from the start of the file: 8 + 2 + 9 * 12 + 4 = 122, and the samples follow at
  // 128. kEntries must match the number of entries written below, or both offsets go wrong.
  const std::uint32_t extra_at = kIfdAt + 2 + kEntries * 12 + 4;  // the bits per sample of RGB
  const std::uint32_t strip_at = extra_at + 6;
  const auto channels = static_cast<std::uint32_t>(picture.channels);
  // TIFF wants the entries in ascending order of tag, so a new one has to go in at its place.
  std::string ifd = le16(kEntries) + tiff_entry(256, kLong, 1, picture.width) +
                    tiff_entry(257, kLong, 1, picture.height) +
                    tiff_entry(258, kShort, channels, channels == 1 ? 8 : extra_at) +
                    tiff_entry(259, kShort, 1, 1) +                      // no compression
                    tiff_entry(262, kShort, 1, channels == 1 ? 1 : 2) +  // black is zero, or RGB
                    tiff_entry(273, kLong, 1, strip_at) + tiff_entry(277, kShort, 1, channels) +
                    tiff_entry(278, kLong, 1, picture.height) +
                    tiff_entry(279, kLong, 1, static_cast<std::uint32_t>(picture.samples.size())) + le32(0);
  std::string samples(picture.samples.begin(), picture.samples.end());
  // The three 16-bit eights are written for grey too, where nothing points to them, so that
  // strip_at holds in both cases.
  return std::string("II*\0", 4) + le32(kIfdAt) + ifd + le16(8) + le16(8) + le16(8) + samples;
}

}  // namespace ql::testing
