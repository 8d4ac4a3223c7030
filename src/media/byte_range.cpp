/*
 * Resolves a Range header value against a file size into a first byte and a length. The text is
 * split at its first dash, and an empty left side means a count from the file's end. Text that
 * does not parse yields the default `whole`, while a start at or past the end is unsatisfiable.
 */
#include "media/byte_range.h"

#include <charconv>
#include <optional>

namespace ql::media {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view digits) {
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // An overflowing number sets ec, and trailing text as in "12x" leaves ptr short of end.
  if (digits.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

ByteRange suffix_range(std::uint64_t count, std::uint64_t size) {
  if (count == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
  if (count > size) count = size;
  return {ByteRange::Kind::part, size - count, count};
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t file_size) {
  constexpr std::string_view kUnit = "bytes=";
  header = strip_blanks(header);
  if (header.substr(0, kUnit.size()) != kUnit) return {};
  std::string_view range_set = strip_blanks(header.substr(kUnit.size()));
  if (range_set.find(',') != std::string_view::npos) return {};
  std::size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = strip_blanks(range_set.substr(0, dash));
  std::string_view last_text = strip_blanks(range_set.substr(dash + 1));
  if (first_text.empty()) {
    std::optional<std::uint64_t> count = parse_number(last_text);
    return count ? suffix_range(*count, file_size) : ByteRange{};
  }
  std::optional<std::uint64_t> first = parse_number(first_text);
  // An open end as in "500-" becomes the largest value, which the clamp below cuts to the last
  // byte.
  std::optional<std::uint64_t> last =
      last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parse_number(last_text);
  if (!first || !last || *last < *first) return {};
  if (*first >= file_size) return {ByteRange::Kind::unsatisfiable};
  // Of 1000 bytes, 900-2000 ends at 999 and gives length 100. An empty file has returned above, so
  // file_size - 1 cannot wrap.
  std::uint64_t end = *last >= file_size ? file_size - 1 : *last;
  return {ByteRange::Kind::part, *first, end - *first + 1};
}

}  // namespace ql::media
