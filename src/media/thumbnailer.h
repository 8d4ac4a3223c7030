#pragma once
// JPEG thumbnails and the generated placeholder, made in memory: the decoded
// pixels brought to size by a Lanczos step and encoded by libjpeg-turbo.
#include <optional>
#include <string>

#include "media/decode_budget.h"
#include "media/pixels.h"

namespace ql::media {

// The image in the open file `fd` (a readable regular file, left open) shrunk
// to fit the box (never enlarged), without applying its orientation tag,
// flattened onto white, as RGB JPEG at quality 85. Nothing when the file is not
// a JPEG, PNG, GIF, WebP or BMP by its content, cannot be read or decoded, is
// refused by the decode guard or the memory budget, or cannot be encoded: the caller answers with
// the placeholder then. The decode holds its memory within `budget`, which it
// shares with every decode in flight.
std::optional<std::string> make_thumbnail(int fd, const Box& box,
                                          DecodeBudget& budget = shared_decode_budget());

// What a thumbnail made without waiting on its thread gives: the JPEG, nothing
// (the placeholder then), or, while other decodes hold the room it needs, how
// much must come free.
struct ThumbnailAttempt {
  std::optional<std::string> jpeg;
  std::int64_t room_needed = 0;  // 0: the attempt is final
};

// As make_thumbnail, for a request that must not hold its thread while it waits
// for room: a decode that finds no room asks for it instead (to be woken by
// `budget.when_room`) while it `may_wait`; once its wait was given up, it is
// the placeholder.
ThumbnailAttempt attempt_thumbnail(int fd, const Box& box, bool may_wait,
                                   DecodeBudget& budget = shared_decode_budget());

// The decoded pixels brought to the thumbnail's size and encoded as JPEG at
// quality 85. Throws std::runtime_error when the encoder fails.
std::string thumbnail_jpeg(const DecodedImage& decoded);

// A box-sized RGB JPEG of (235, 235, 235) at quality 80.
std::string generated_placeholder(const Box& box);

}  // namespace ql::media
