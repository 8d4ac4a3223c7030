#include "search/name_scan.h"

#include <string.h>

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ql::search_detail {
namespace {

// Neither pass branches on whether a name holds the needle: on names that hold
// it one time in three, as a common query does, a pass that branched on each
// match spent most of its time in mispredictions.
//
// The first pass marks, one bit a byte, the places where the needle starts, and
// the '\0' that ends each row. A place is compared at four bytes of the needle
// (its first two and its last two), which decides a needle of up to four bytes;
// a longer one is compared in full where those four agree. Then one addition a
// word carries each start up to the '\0' of its row: the ends that a carry
// reaches are those of the rows that hold the needle. Each row then reads one
// bit, at its end.

// Bit j of word w stands for byte 64 w + j.
using Word = uint64_t;

struct Marks {
  std::vector<Word> starts;  // where the needle starts
  std::vector<Word> ends;    // the '\0' of each row; then the ends of rows that hold the needle
};

// The four bytes compared at each place: offsets into the needle.
struct Probe {
  size_t o1, o2, o3;
  explicit Probe(size_t k) : o1(k > 1 ? 1 : 0), o2(k > 1 ? k - 2 : 0), o3(k - 1) {}
};

// Marks bytes [from, size) one by one; starts only up to `last`, the last place where the needle fits.
void mark_plain(const char* hay, size_t from, size_t size, size_t last, std::string_view needle,
                Marks& marks) {
  const Probe probe(needle.size());
  for (size_t at = from; at < size; ++at) {
    const Word bit = Word{1} << (at % 64);
    if (hay[at] == '\0') marks.ends[at / 64] |= bit;
    if (at <= last && hay[at] == needle[0] && hay[at + probe.o1] == needle[probe.o1] &&
        hay[at + probe.o2] == needle[probe.o2] && hay[at + probe.o3] == needle[probe.o3])
      marks.starts[at / 64] |= bit;
  }
}

#if defined(__SSE2__)
// 64 bytes a step, in four quarters of 16 (SSE2: any x86-64; wider vectors gained
// little, the pass waits on memory); returns the first byte not marked.
size_t mark_sse2(const char* hay, size_t last, std::string_view needle, Marks& marks) {
  const Probe probe(needle.size());
  const __m128i b0 = _mm_set1_epi8(needle[0]), b1 = _mm_set1_epi8(needle[probe.o1]);
  const __m128i b2 = _mm_set1_epi8(needle[probe.o2]), b3 = _mm_set1_epi8(needle[probe.o3]);
  const __m128i nul = _mm_setzero_si128();
  size_t at = 0;
  for (; at + 64 <= last + 1; at += 64) {
    Word starts = 0, ends = 0;
    for (size_t quarter = 0; quarter < 4; ++quarter) {
      const char* p = hay + at + 16 * quarter;
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i m =
          _mm_and_si128(_mm_cmpeq_epi8(head, b0),
                        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.o1)), b1));
      m = _mm_and_si128(
          m,
          _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.o2)), b2),
                        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.o3)), b3)));
      starts |= Word(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * quarter);
      ends |= Word(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, nul)))) << (16 * quarter);
    }
    marks.starts[at / 64] = starts;
    marks.ends[at / 64] = ends;
  }
  return at;
}
#endif

// Fills `marks` for the whole buffer; false when the needle starts nowhere.
bool mark(std::string_view texts, std::string_view needle, Marks& marks) {
  const size_t k = needle.size(), words = texts.size() / 64 + 1, last = texts.size() - k;
  marks.starts.assign(words, 0);
  marks.ends.assign(words, 0);
  size_t at = 0;
#if defined(__SSE2__)
  at = mark_sse2(texts.data(), last, needle, marks);
#endif
  mark_plain(texts.data(), at, texts.size(), last, needle, marks);
  bool any = false;
  for (size_t w = 0; w < words; ++w) {
    Word& starts = marks.starts[w];
    if (k > 4) {
      // The four bytes agree here; the rest must too.
      for (Word left = starts; left != 0; left &= left - 1) {
        size_t place = w * 64 + static_cast<size_t>(__builtin_ctzll(left));
        if (memcmp(texts.data() + place, needle.data(), k) != 0) starts &= ~(Word{1} << (place % 64));
      }
    }
    any |= starts != 0;
  }
  if (!any) return false;
  // Within a row every byte but its end is set in ~ends; a start added to it
  // carries up to the row's end, and on into the next word when the row goes on there.
  Word carry = 0;
  for (size_t w = 0; w < words; ++w) {
    const Word inside = ~marks.ends[w], starts = marks.starts[w];
    const Word sum = inside + starts, total = sum + carry;
    carry = (sum < inside) | (total < sum);
    marks.ends[w] &= total;
  }
  return true;
}

// Calls emit(r, holds) for each row r that may hold the needle, in order; the
// others do not.
template <typename Emit>
void scan_rows(std::string_view texts, const uint32_t* offsets, size_t count, std::string_view needle,
               Emit&& emit) {
  if (count == 0 || needle.empty() || texts.size() < needle.size()) return;
  thread_local Marks marks;
  if (!mark(texts, needle, marks)) return;
  const Word* held = marks.ends.data();
  for (size_t r = 0; r < count; ++r) {
    const size_t end = offsets[r + 1] - 1;
    emit(r, (held[end / 64] >> (end % 64)) & 1);
  }
}

}  // namespace

size_t find_rows(std::string_view texts, const uint32_t* offsets, size_t count, std::string_view needle,
                 uint32_t* rows) {
  size_t found = 0;
  scan_rows(texts, offsets, count, needle, [&](size_t r, Word holds) {
    rows[found] = static_cast<uint32_t>(r);
    found += holds;
  });
  return found;
}

void mark_rows(std::string_view texts, const uint32_t* offsets, size_t count, std::string_view needle,
               uint8_t* flags, uint8_t bit) {
  scan_rows(texts, offsets, count, needle,
            [&](size_t r, Word holds) { flags[r] |= static_cast<uint8_t>(holds * bit); });
}

}  // namespace ql::search_detail
