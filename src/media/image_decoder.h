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

#include "media/decode_budget.h"
#include "media/pixels.h"

namespace ql::media {

enum class ImageFormat { jpeg, png, gif, webp, bmp };

// The format whose signature the bytes begin with; nothing for any other.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> leading);

// The open file `fd` (the caller's) decoded by the decoder of its format, at
// least the size of its thumbnail in `box`; nothing when no decoder takes it,
// the decoder fails, or the decode would need more memory than `memory` may
// hold. Every decoder states what it will hold, up to the thumbnail's JPEG,
// before it allocates it.
std::optional<DecodedImage> decode_for_thumbnail(int fd, const Box& box, DecodeBudget::Lease& memory);

// What every decode holds besides its pixels: the file's read buffer and the
// libraries' own small state.
inline constexpr std::int64_t kDecoderOverheadBytes = 1 << 20;

// Bytes held from the shrinking of `full` by `factors` to the thumbnail's
// JPEG: the shrunk image, the Lanczos step's buffers and the encoder's
// (thumbnailer.cpp), plus kDecoderOverheadBytes.
std::int64_t bytes_after_decoding(Size full, Shrink factors, Size thumbnail);

// Little-endian integers as image files store them.
inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
inline std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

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
  // The file's size in bytes; 0 when it cannot be told.
  std::uint64_t file_size() const;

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
std::optional<DecodedImage> decode_jpeg(ByteStream& in, const Box& box, DecodeBudget::Lease& memory);

// PNG through libspng (png_decoder.cpp), its rows shrunk as they arrive.
std::optional<DecodedImage> decode_png(ByteStream& in, const Box& box, DecodeBudget::Lease& memory);

// GIF, read here (gif_decoder.cpp): the first frame only, its rows shrunk as
// they arrive. Nothing when the file holds no whole first frame.
std::optional<DecodedImage> decode_gif(ByteStream& in, const Box& box, DecodeBudget::Lease& memory);

// WebP through libwebp (webp_decoder.cpp): still images scaled while they
// decode, animations by their first frame.
std::optional<DecodedImage> decode_webp(ByteStream& in, const Box& box, DecodeBudget::Lease& memory);

// BMP, read here (bmp_decoder.cpp): no linked library reads it.
// Windows and OS/2 bitmaps: 1, 4 and 8 bits with a palette (RLE4 and RLE8 as
// well), 16, 24 and 32 bits, with or without bit-field masks; the alpha channel
// is ignored, as most viewers do.
std::optional<DecodedImage> decode_bmp(ByteStream& in, const Box& box, DecodeBudget::Lease& memory);

}  // namespace ql::media
