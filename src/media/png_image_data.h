#pragma once
// The image data of a PNG (its IDAT chunks) inflated into rows, read from the
// file apart from libspng once libspng has checked every chunk before it. When
// the inflated rows and the compressed data fit in kMaxWholeImageDataBytes and
// the decode budget has room for them now, the data is read at once and
// inflated whole by libdeflate, two to three times faster than zlib but only
// for whole buffers; otherwise, and for any data libdeflate refuses, it streams
// through zlib a batch of rows at a time. The rows are the same either way.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/decode_budget.h"
#include "media/image_decoder.h"
#include "platform/large_buffer.h"

namespace ql::media {

// Most that the image data inflated whole and its compressed bytes may hold
// together: a 12 Mpx palette or grey photograph, an 8 Mpx screenshot, a fifth
// of one decode's share, so that decodes in flight still fit beside each other.
inline constexpr std::int64_t kMaxWholeImageDataBytes = 32 << 20;

// Readable bytes past the end of every row handed out: unfiltering reads a
// pixel's worth beyond it.
inline constexpr std::size_t kRowPadding = 16;

// Whether the image data may be inflated whole, or always streams (for tests
// that compare the two).
enum class Inflation { whole_when_it_fits, streamed };

class PngImageData {
 public:
  // `rows` rows of `row_bytes` bytes, each after its filter byte.
  PngImageData(ByteStream& in, std::size_t row_bytes, int rows);
  ~PngImageData();
  PngImageData(const PngImageData&) = delete;
  PngImageData& operator=(const PngImageData&) = delete;

  // Finds the image data and inflates it whole or prepares to stream it,
  // growing `memory` to `held_besides` and what this holds first. False when
  // the file has no image data or the budget refuses what streaming holds.
  bool start(DecodeBudget::Lease& memory, std::int64_t held_besides, Inflation inflation);

  // The next row: its filter byte, its bytes, then kRowPadding readable bytes.
  // The row before it, as the caller left it (zeros before the first row), ends
  // where it begins, stride() bytes back. Null when the data is damaged or ends
  // before the row does.
  std::uint8_t* next_row();
  std::size_t stride() const { return stride_; }
  // Whether the data was inflated whole.
  bool whole() const { return whole_; }

 private:
  class Stream;

  bool inflate_whole(DecodeBudget::Lease& memory, std::int64_t held_besides);

  ByteStream& in_;
  const std::size_t stride_;
  const int rows_;
  std::uint64_t first_chunk_ = 0;  // file offset of the first IDAT chunk
  bool whole_ = false;
  int handed_ = 0;  // rows handed out
  // The row before the first handed out, then the rows: all of them when whole,
  // a batch when streaming.
  LargeBuffer buffer_;
  int batch_rows_ = 0;              // rows a batch holds when streaming
  int batch_next_ = 0;              // the next row's place in the batch, from 1
  int batch_end_ = 0;               // one past the batch's last row
  std::unique_ptr<Stream> stream_;  // when streaming
};

}  // namespace ql::media
