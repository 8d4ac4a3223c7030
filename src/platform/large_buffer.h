#pragma once
// A buffer of megabytes that a decode fills once and reads through once (a
// picture's whole image data), mapped apart from the allocator and in huge pages
// where the system lends them for the asking: touched for the first time, a
// fresh mapping costs a page fault and a page zeroed for every 4 KB, more than
// filling it takes, and one fault for every 2 MB in huge pages. Unmapped when
// destroyed, so the memory goes back to the system at once.
#include <cstddef>
#include <cstdint>

namespace ql {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // `size` bytes, all zeros. Throws std::bad_alloc when the system refuses the mapping.
  explicit LargeBuffer(std::size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // The memory a buffer of `size` bytes may take: whole huge pages from 512 KB on.
  static std::size_t footprint(std::size_t size);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // from data_
};

}  // namespace ql
