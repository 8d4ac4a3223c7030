#pragma once
// Which decoder reads a file: chosen from its leading bytes, never its name,
// and only among the thumbnail formats' own decoders; the stream they read the
// file through and each decoder's entry point. Every decoder gives nothing for
// a file it cannot read whole or one beyond the decode guard's bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/pixels.h"

namespace ql::media {

enum class ImageFormat { jpeg, png, gif, webp, bmp };

// The format whose signature the bytes begin with; nothing for any other.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> leading);

// The open file `fd` (the caller's) decoded by the decoder of its format, at
// least the size of its thumbnail in `box`; nothing when no decoder takes it
// or the decoder fails.
std::optional<DecodedImage> decode_for_thumbnail(int fd, const Box& box);

// An image file read from its start in blocks, for decoders that pull their input.
class ByteStream {
 public:
  // Reads the open file `fd`, which stays the caller's.
  explicit ByteStream(int fd);

  // Up to `count` bytes from the file's start, without consuming anything.
  std::span<const std::uint8_t> leading(std::size_t count);
  // The rest of the current block, or the next one: empty at the end of the
  // file or when it cannot be read.
  std::span<const std::uint8_t> next_block();
  // Exactly `size` bytes; false when the file ends first or cannot be read.
  bool read(void* out, std::size_t size);
  // Up to `size` bytes at `offset`, apart from the stream's position; fewer
  // only at the end of the file, nothing readable gives 0.
  std::size_t read_at(std::uint64_t offset, void* out, std::size_t size);

 private:
  bool fill();

  int fd_;
  std::vector<std::uint8_t> block_;
  std::size_t begin_ = 0;          // unconsumed bytes of block_ start here
  std::size_t end_ = 0;            // and end here
  std::uint64_t file_offset_ = 0;  // file offset of block_'s end
};

// JPEG through libjpeg-turbo (jpeg_decoder.cpp), shrunk in the DCT domain while
// it decodes.
std::optional<DecodedImage> decode_jpeg(ByteStream& in, const Box& box);

// PNG through libspng (png_decoder.cpp), its rows shrunk as they arrive.
std::optional<DecodedImage> decode_png(ByteStream& in, const Box& box);

// GIF, read here (gif_decoder.cpp): the first frame only, its rows shrunk as
// they arrive. Nothing when the file holds no whole first frame.
std::optional<DecodedImage> decode_gif(ByteStream& in, const Box& box);

// WebP through libwebp (webp_decoder.cpp): still images scaled while they
// decode, animations by their first frame.
std::optional<DecodedImage> decode_webp(ByteStream& in, const Box& box);

// BMP, read here (bmp_decoder.cpp): the image library has no loader of its own
// for it, and the general one it would fall back to parses far more than BMP.
// Windows and OS/2 bitmaps: 1, 4 and 8 bits with a palette (RLE4 and RLE8 as
// well), 16, 24 and 32 bits, with or without bit-field masks; the alpha channel
// is ignored, as most viewers do.
std::optional<DecodedImage> decode_bmp(ByteStream& in, const Box& box);

}  // namespace ql::media
