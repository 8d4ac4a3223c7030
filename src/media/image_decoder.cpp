/*
 * Recognises an image by its first bytes and passes its stream to the matching decoder. The stream
 * keeps one block of the file in memory: leading() peeks at the first block, while read() and
 * next_block() consume it and refill it when it runs empty. It tracks its own file offset, and
 * read_at() reads elsewhere without moving it.
 */
#include "media/image_decoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/filesystem.h"
#include "platform/open_file.h"

namespace ql::media {
namespace {

// A few hundred reads for a large photo, and little memory per concurrent decode.
constexpr std::size_t kBlockBytes = 256 * 1024;

// Long enough for the longest signature below (RIFF....WEBP).
constexpr std::size_t kSignatureBytes = 12;

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view signature) {
  // The length test comes first, so a file shorter than the signature is a mismatch and the
  // iterator never passes the end.
  return bytes.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

ByteStream::ByteStream(int fd) : fd_(fd), block_(kBlockBytes) {}

bool ByteStream::fill() {
  std::optional<std::size_t> got = ql::read_at(fd_, file_offset_, block_.data(), block_.size());
  begin_ = 0;
  // A failed read is treated like the end of the file: the block becomes empty and file_offset_
  // stays put.
  end_ = got.value_or(0);
  file_offset_ += end_;
  return end_ > 0;
}

// Loads the first block if nothing has been read yet. May give fewer bytes than asked for when the
// file is short, and nothing once consuming has begun.
std::span<const std::uint8_t> ByteStream::leading(std::size_t count) {
  if (file_offset_ == 0) fill();
  std::size_t first = static_cast<std::size_t>(file_offset_ - end_);  // file offset of block_[0]
  if (first != 0 || begin_ != 0) return {};                           // only before anything is consumed
  return {block_.data(), std::min(count, end_)};
}

// The span points into block_, so its bytes last only until the next refill.
std::span<const std::uint8_t> ByteStream::next_block() {
  if (begin_ == end_ && !fill()) return {};
  std::span<const std::uint8_t> rest(block_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return rest;
}

bool ByteStream::read(void* out, std::size_t size) {
  auto* dest = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    // On failure the bytes copied so far stay in `out` and count as consumed; there is no rewind.
    if (begin_ == end_ && !fill()) return false;
    std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(dest, block_.data() + begin_, n);
    begin_ += n;
    dest += n;
    size -= n;
  }
  return true;
}

std::size_t ByteStream::read_at(std::uint64_t offset, void* out, std::size_t size) {
  return ql::read_at(fd_, offset, out, size).value_or(0);
}

std::uint64_t ByteStream::file_size() const {
  std::optional<FileStatus> status = stat_descriptor(fd_);
  return status ? status->size : 0;
}

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> leading) {
  using namespace std::string_view_literals;
  if (starts_with(leading, 0, "\xff\xd8\xff"sv)) return ImageFormat::jpeg;
  if (starts_with(leading, 0, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::png;
  if (starts_with(leading, 0, "GIF87a"sv) || starts_with(leading, 0, "GIF89a"sv)) return ImageFormat::gif;
  // Bytes 4 to 7 hold the RIFF chunk's size, which varies, so they are skipped.
  if (starts_with(leading, 0, "RIFF"sv) && starts_with(leading, 8, "WEBP"sv)) return ImageFormat::webp;
  if (starts_with(leading, 0, "BM"sv)) return ImageFormat::bmp;
  return std::nullopt;
}

std::optional<DecodedImage> decode_for_thumbnail(int fd, const Box& box, DecodeBudget::Lease& memory) {
  ByteStream in(fd);
  // Peeking consumes nothing, so the chosen decoder still reads from byte 0, signature included.
  std::optional<ImageFormat> format = sniff_format(in.leading(kSignatureBytes));
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::jpeg:
      return decode_jpeg(in, box, memory);
    case ImageFormat::png:
      return decode_png(in, box, memory);
    case ImageFormat::gif:
      return decode_gif(in, box, memory);
    case ImageFormat::webp:
      return decode_webp(in, box, memory);
    case ImageFormat::bmp:
      return decode_bmp(in, box, memory);
  }
  return std::nullopt;
}

}  // namespace ql::media
