#include "media/png_image_data.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace ql::media {
namespace {

constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;
// The image data is handed to zlib in the pieces libspng reads, so that a file
// cut short fails exactly where libspng's decoding fails.
constexpr std::size_t kSliceBytes = 8192;
// What is read from the file at once when streaming: a few hundred reads for a large photo.
constexpr std::size_t kReadBytes = 64 * 1024;
// What one call of zlib inflates when streaming: its fast loop runs only with
// room ahead for the longest match, and each call copies what it made into its
// window, so a row at a time is a tenth slower for a large picture.
constexpr std::size_t kBatchBytes = 64 * 1024;
// The first read of the compressed data when it is read whole; each next one doubles.
constexpr std::size_t kFirstPieceBytes = 1 << 20;
// zlib's state and its 32 KB window, or libdeflate's decompressor.
constexpr std::int64_t kInflaterBytes = 64 * 1024;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool is_idat(const std::uint8_t* head) { return std::memcmp(head + 4, "IDAT", 4) == 0; }

// The IDAT chunks from `first`, read from the file in libspng's slices.
class ChunkSlices {
 public:
  ChunkSlices(ByteStream& in, std::uint64_t first) : in_(in), buffer_(kReadBytes), next_(first + 8) {}

  // The first chunk's length; false when it cannot be read.
  bool start() {
    std::uint8_t head[8];
    if (!read_exactly(next_ - 8, head, sizeof head)) return false;
    chunk_left_ = be32(head);
    return chunk_left_ <= kMaxChunkLength;
  }

  // The next slice; empty at the end of the IDAT chunks or where the file ends first.
  std::span<const std::uint8_t> next() {
    while (chunk_left_ == 0) {
      std::uint8_t head[8];  // after the CRC of the chunk just read
      if (!read_exactly(next_ + 4, head, sizeof head) || !is_idat(head)) return {};
      chunk_left_ = be32(head);
      if (chunk_left_ > kMaxChunkLength) return {};
      next_ += 12;
    }
    std::size_t want = std::min<std::size_t>(chunk_left_, kSliceBytes);
    const std::uint8_t* bytes = buffered(next_, want);
    if (!bytes) return {};
    next_ += want;
    chunk_left_ -= static_cast<std::uint32_t>(want);
    return {bytes, want};
  }

 private:
  // `size` (at most kSliceBytes) bytes at `offset` from the buffer, read ahead as needed.
  const std::uint8_t* buffered(std::uint64_t offset, std::size_t size) {
    if (offset < buffer_offset_ || offset + size > buffer_offset_ + buffered_) {
      buffer_offset_ = offset;
      buffered_ = in_.read_at(offset, buffer_.data(), buffer_.size());
      if (buffered_ < size) return nullptr;
    }
    return buffer_.data() + (offset - buffer_offset_);
  }

  bool read_exactly(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    const std::uint8_t* bytes = buffered(offset, size);
    if (bytes) std::memcpy(out, bytes, size);
    return bytes != nullptr;
  }

  ByteStream& in_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffered_ = 0;
  std::uint64_t next_;            // file offset of the next byte of image data
  std::uint32_t chunk_left_ = 0;  // of the current IDAT chunk
};

// The payloads of the IDAT chunks from file offset `first` (the file's last
// `rest` bytes), read into `buffer` (`capacity` bytes) and moved together to its
// start: their length. Read in growing pieces until the chunks end, so that
// what follows them (an animation's frames, say) is not read, nor the buffer's
// pages beyond them touched. Nothing when a chunk is cut short by the end of
// the file or the buffer.
std::optional<std::size_t> read_idat_payloads(ByteStream& in, std::uint64_t first, std::uint64_t rest,
                                              std::uint8_t* buffer, std::size_t capacity) {
  std::size_t joined = 0, at = 0, got = 0, piece = kFirstPieceBytes;
  for (;;) {
    while (at + 8 <= got && is_idat(buffer + at)) {
      std::uint32_t length = be32(buffer + at);
      if (length > kMaxChunkLength) return std::nullopt;
      if (got - at - 8 < std::size_t{length} + 4) break;  // not read whole yet
      std::memmove(buffer + joined, buffer + at + 8, length);
      joined += length;
      at += 12 + std::size_t{length};
    }
    if (at + 8 <= got && !is_idat(buffer + at)) return joined;
    if (got == rest) return at + 8 > got ? std::optional(joined) : std::nullopt;  // a chunk cut short
    if (got == capacity) return std::nullopt;
    std::size_t want = std::min({piece, capacity - got, static_cast<std::size_t>(rest - got)});
    std::size_t read = in.read_at(first + got, buffer + got, want);
    if (read < want) rest = got + read;  // the file is shorter than it was
    got += read;
    piece *= 2;
  }
}

// The deflate stream inside zlib's wrapper, when the wrapper is one zlib
// itself reads with a 32 KB window (so that libdeflate, which looks at no
// window size, accepts only what zlib accepts); the checksum after it is not
// verified, as libspng is told.
std::optional<std::span<const std::uint8_t>> deflate_stream(const std::uint8_t* zlib_data, std::size_t size) {
  if (size < 2) return std::nullopt;
  unsigned method = zlib_data[0], flags = zlib_data[1];
  bool preset_dictionary = flags & 0x20;
  if (method != 0x78 || (method * 256 + flags) % 31 != 0 || preset_dictionary) return std::nullopt;
  return std::span<const std::uint8_t>(zlib_data + 2, size - 2);
}

}  // namespace

// zlib inflating the slices into batches of rows.
class PngImageData::Stream {
 public:
  Stream(ByteStream& in, std::uint64_t first) : slices_(in, first) {
    // The checksum is not verified, as libspng is told (SPNG_CTX_IGNORE_ADLER32).
    started_ = slices_.start() && inflateInit(&zlib_) == Z_OK && inflateValidate(&zlib_, 0) == Z_OK;
  }
  ~Stream() { inflateEnd(&zlib_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool started() const { return started_; }

  // Fills `out` whole; false when the data is damaged or ends first.
  bool fill(std::uint8_t* out, std::size_t size) {
    zlib_.next_out = out;
    zlib_.avail_out = static_cast<uInt>(size);
    while (zlib_.avail_out > 0) {
      if (zlib_.avail_in == 0) {
        std::span<const std::uint8_t> slice = slices_.next();
        if (slice.empty()) return false;
        zlib_.next_in = const_cast<Bytef*>(slice.data());  // zlib only reads its input
        zlib_.avail_in = static_cast<uInt>(slice.size());
      }
      int status = inflate(&zlib_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) return zlib_.avail_out == 0;
      if (status != Z_OK && !(status == Z_BUF_ERROR && zlib_.avail_in == 0)) return false;
    }
    return true;
  }

 private:
  ChunkSlices slices_;
  z_stream zlib_{};
  bool started_ = false;
};

PngImageData::PngImageData(ByteStream& in, std::size_t row_bytes, int rows)
    : in_(in), stride_(1 + row_bytes), rows_(rows) {}

PngImageData::~PngImageData() = default;

bool PngImageData::start(DecodeBudget::Lease& memory, std::int64_t held_besides, Inflation inflation) {
  std::uint64_t offset = 8;  // after the signature
  std::uint8_t head[8];
  for (;;) {
    if (in_.read_at(offset, head, sizeof head) != sizeof head || be32(head) > kMaxChunkLength) return false;
    if (is_idat(head)) break;
    offset += 12 + std::uint64_t{be32(head)};
  }
  first_chunk_ = offset;
  if (inflation == Inflation::whole_when_it_fits && inflate_whole(memory, held_besides)) {
    whole_ = true;
    return true;
  }
  buffer_ = LargeBuffer();
  batch_rows_ =
      static_cast<int>(std::clamp<std::size_t>(kBatchBytes / stride_, 1, static_cast<std::size_t>(rows_)));
  std::size_t size = (static_cast<std::size_t>(batch_rows_) + 1) * stride_ + kRowPadding;
  auto streaming = static_cast<std::int64_t>(LargeBuffer::footprint(size) + kReadBytes) + kInflaterBytes;
  if (!memory.hold(held_besides + streaming)) return false;
  buffer_ = LargeBuffer(size);  // zeros: the row before the first
  stream_ = std::make_unique<Stream>(in_, first_chunk_);
  return stream_->started();
}

bool PngImageData::inflate_whole(DecodeBudget::Lease& memory, std::int64_t held_besides) {
  constexpr auto kMost = static_cast<std::uint64_t>(kMaxWholeImageDataBytes);
  auto rows = static_cast<std::uint64_t>(rows_);
  if (stride_ > kMost / (rows + 1)) return false;
  std::uint64_t inflated = (rows + 1) * stride_ + kRowPadding;
  std::uint64_t file_size = in_.file_size();
  if (inflated >= kMost || file_size <= first_chunk_) return false;
  std::uint64_t rest = file_size - first_chunk_;
  // Room for the compressed data, which may be all the file holds after it.
  std::uint64_t capacity = std::min(rest, kMost - inflated);
  std::size_t whole = LargeBuffer::footprint(inflated) + LargeBuffer::footprint(capacity);
  if (!memory.hold_if_room(held_besides + static_cast<std::int64_t>(whole) + kInflaterBytes)) return false;
  LargeBuffer compressed(capacity);
  std::optional<std::size_t> joined =
      read_idat_payloads(in_, first_chunk_, rest, compressed.data(), capacity);
  if (!joined) return false;
  std::optional<std::span<const std::uint8_t>> stream = deflate_stream(compressed.data(), *joined);
  if (!stream) return false;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return false;
  buffer_ = LargeBuffer(inflated);  // zeros: the row before the first, the padding
  return libdeflate_deflate_decompress(inflater.get(), stream->data(), stream->size(),
                                       buffer_.data() + stride_, rows * stride_,
                                       nullptr) == LIBDEFLATE_SUCCESS;
}

std::uint8_t* PngImageData::next_row() {
  if (handed_ == rows_) return nullptr;
  ++handed_;
  if (whole_) return buffer_.data() + static_cast<std::size_t>(handed_) * stride_;
  if (batch_next_ == batch_end_) {
    // The row handed out last is the one before the next batch (zeros before the first).
    if (batch_end_ > 0)
      std::memcpy(buffer_.data(), buffer_.data() + static_cast<std::size_t>(batch_end_ - 1) * stride_,
                  stride_);
    int rows = std::min(batch_rows_, rows_ - handed_ + 1);
    if (!stream_->fill(buffer_.data() + stride_, static_cast<std::size_t>(rows) * stride_)) return nullptr;
    batch_next_ = 1;
    batch_end_ = 1 + rows;
  }
  return buffer_.data() + static_cast<std::size_t>(batch_next_++) * stride_;
}

}  // namespace ql::media
