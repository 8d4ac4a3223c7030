#pragma once
// An image file read from its start in blocks, for decoders that pull their input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ql::media {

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

}  // namespace ql::media
