#pragma once
// Finding the names that hold a query in a buffer of names laid end to end.
// Row i's text is [offsets[i], offsets[i + 1]) of `texts` and ends with '\0'
// (offsets has count + 1 entries, the last one texts.size()); `needle` is not
// empty and holds no '\0', so a match never runs from one text into the next.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ql::search_detail {

// Writes to `rows` (room for `count`), in ascending order, each row whose text
// holds `needle`; returns how many there are.
size_t find_rows(std::string_view texts, const uint32_t* offsets, size_t count, std::string_view needle,
                 uint32_t* rows);

// Sets `bit` in flags[i] (room for `count`) for each row i whose text holds `needle`.
void mark_rows(std::string_view texts, const uint32_t* offsets, size_t count, std::string_view needle,
               uint8_t* flags, uint8_t bit);

}  // namespace ql::search_detail
