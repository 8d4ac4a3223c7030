/*
 * Builds the entity tags and dates sent with files, and decides from a request's headers whether
 * the browser's copy still holds. A tag is put together from file status fields in hex, so the
 * file's content is never read. The same tag is later compared with what the browser sends back,
 * and a match leads to the 304 answer. Nothing here keeps state between calls.
 */
#include "server/validators.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "util/text.h"

namespace ql::server {
namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string hex(std::uint64_t value) {
  char buffer[20];
  // A 64-bit value has at most 16 hex digits, so they and the terminator fit.
  int n = std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string_view opaque_tag(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// Seconds and nanoseconds apart: their product would not fit 64 bits for every time.
std::string file_time_hex(const FileTime& time) {
  return hex(static_cast<std::uint64_t>(time.sec)) + "." + hex(static_cast<std::uint64_t>(time.nsec));
}

}  // namespace

// A size of 255 modified at 16 s and 10 ns gives "ff-10.a", quotes included.
std::string file_etag(const FileStatus& status) {
  // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) on a chain of + here.
  std::string tag = "\"";
  tag += hex(static_cast<std::uint64_t>(status.size));
  tag += '-';
  tag += file_time_hex(status.modified);
  tag += '"';
  return tag;
}

// The leading t keeps this apart from a file_etag, which starts with a hex digit.
std::string thumbnail_etag(const FileStatus& status, std::int64_t width, std::int64_t height) {
  return "\"t" + hex(status.inode) + "-" + hex(static_cast<std::uint64_t>(status.size)) + "-" +
         file_time_hex(status.modified) + "-" + file_time_hex(status.changed) + "-" + std::to_string(width) +
         "x" + std::to_string(height) + "\"";
}

std::string http_date(std::int64_t seconds_since_epoch) {
  std::time_t when = static_cast<std::time_t>(seconds_since_epoch);
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  char buffer[40];
  int n = std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                        tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  text = trim_blanks(text);
  // The length test comes first: substr(25) would throw on a text shorter than 25.
  if (text.size() != 29 || text.substr(25) != " GMT") return std::nullopt;
  std::string copy(text);
  char month[4] = {};
  std::tm tm{};
  int consumed = 0;
  // Reading starts after the five characters of "Sun, ", which are not checked. The remaining 24
  // must all be used up; consumed stays 0 when GMT is not reached.
  if (std::sscanf(copy.c_str() + 5, "%2d %3s %4d %2d:%2d:%2d GMT%n", &tm.tm_mday, month, &tm.tm_year,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 24)
    return std::nullopt;
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::string_view(month) == kMonths[i]) tm.tm_mon = i;
  if (tm.tm_mon < 0) return std::nullopt;
  tm.tm_year -= 1900;
  // timegm takes the fields as UTC, so the server's time zone has no effect.
  return static_cast<std::int64_t>(::timegm(&tm));
}

// Splitting at every comma suits the tags built here, which contain none. Empty list items are
// skipped.
bool etag_list_matches(std::string_view if_none_match, std::string_view etag) {
  if (trim_blanks(if_none_match) == "*") return true;
  while (!if_none_match.empty()) {
    std::size_t comma = if_none_match.find(',');
    std::string_view tag = trim_blanks(if_none_match.substr(0, comma));
    if (!tag.empty() && opaque_tag(tag) == opaque_tag(etag)) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

bool is_not_modified(const Request& request, std::string_view etag, std::int64_t mtime_seconds) {
  auto inm = request.find(http::field::if_none_match);
  // Once If-None-Match is present it decides alone; a date that would match cannot rescue a
  // differing tag.
  if (inm != request.end()) return etag_list_matches(inm->value(), etag);
  auto ims = request.find(http::field::if_modified_since);
  if (ims == request.end()) return false;
  std::optional<std::int64_t> since = parse_http_date(ims->value());
  // An unreadable date counts as changed; equal seconds count as current.
  return since && mtime_seconds <= *since;
}

EmptyResponse not_modified(const Request& request, const std::string& etag,
                           const std::optional<std::string>& last_modified) {
  EmptyResponse res{http::status::not_modified, request.version()};
  res.set(http::field::etag, etag);
  if (last_modified) res.set(http::field::last_modified, *last_modified);
  res.keep_alive(request.keep_alive());
  return res;
}

}  // namespace ql::server
