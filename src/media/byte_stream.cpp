/*
 * Serves a file sequentially through one reused block: fill() replaces the block once begin_ has
 * reached end_, and the reading methods advance begin_. Positioned reads bypass the block and
 * leave that state alone.
 */
#include "media/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/open_file.h"

namespace ql::media {
namespace {

// A few hundred reads for a large photo, and little memory per concurrent decode.
constexpr std::size_t kBlockBytes = 256 * 1024;

}  // namespace

ByteStream::ByteStream(int fd) : fd_(fd), block_(kBlockBytes) {}

bool ByteStream::fill() {
  std::optional<std::size_t> got = ql::read_at(fd_, file_offset_, block_.data(), block_.size());
  begin_ = 0;
  // A failed read and the end of the file both leave an empty block.
  end_ = got.value_or(0);
  file_offset_ += end_;
  return end_ > 0;
}

std::span<const std::uint8_t> ByteStream::leading(std::size_t count) {
  if (file_offset_ == 0) fill();
  std::size_t first = static_cast<std::size_t>(file_offset_ - end_);  // file offset of block_[0]
  if (first != 0 || begin_ != 0) return {};                           // only before anything is consumed
  return {block_.data(), std::min(count, end_)};
}

std::span<const std::uint8_t> ByteStream::next_block() {
  if (begin_ == end_ && !fill()) return {};
  std::span<const std::uint8_t> rest(block_.data() + begin_, end_ - begin_);
  // The span points into block_, so the next fill overwrites what it shows.
  begin_ = end_;
  return rest;
}

bool ByteStream::read(void* out, std::size_t size) {
  auto* dest = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    // On false, the bytes copied so far stay in `out` and remain consumed.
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

}  // namespace ql::media
