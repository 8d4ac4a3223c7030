#include "platform/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace ql {
namespace {

// The huge page size of x86-64 and of most arm64 kernels.
constexpr std::size_t kHugePage = 2 << 20;
// From here on a buffer takes whole huge pages: at most four times its size,
// and still faster to touch than its 4 KB pages (measured: 0.05 ms for a fresh
// huge page, 0.2 ms for 512 KB of small ones).
constexpr std::size_t kHugeFrom = 512 << 10;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

std::size_t LargeBuffer::footprint(std::size_t size) {
  return round_up(size, size >= kHugeFrom ? kHugePage : page_size());
}

LargeBuffer::LargeBuffer(std::size_t size) : size_(size), mapped_(footprint(size)) {
  if (size == 0) return;
  bool huge = mapped_ % kHugePage == 0;
  // A huge page must lie whole in the mapping and start on its own size: map
  // one more, then give back the parts before and after the aligned run.
  std::size_t asked = huge ? mapped_ + kHugePage : mapped_;
  void* mapping = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapping);
  data_ = start;
  if (huge) {
    data_ = reinterpret_cast<std::uint8_t*>(round_up(reinterpret_cast<std::uintptr_t>(start), kHugePage));
    if (data_ > start) ::munmap(start, static_cast<std::size_t>(data_ - start));
    std::size_t after = asked - static_cast<std::size_t>(data_ - start) - mapped_;
    if (after > 0) ::munmap(data_ + mapped_, after);
    // Only advice: without huge pages the buffer works the same, more slowly.
    ::madvise(data_, mapped_, MADV_HUGEPAGE);
  }
}

LargeBuffer::~LargeBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(mapped_, other.mapped_);
  return *this;
}

}  // namespace ql
