// If-None-Match (and the HTTP date of If-Modified-Since) against a fixed tag.
#include "fuzz_support.h"
#include "server/validators.h"

namespace {

// Trims spaces and tabs only, so other control bytes stay; a header of nothing but blanks becomes
// an empty view.
std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ql::fuzz::check;
  std::string_view header = ql::fuzz::as_text(data, size);
  ql::FileStatus status;
  status.type = ql::FileType::regular;
  status.inode = 7;
  status.size = 1234;
  status.modified = {1'700'000'000, 0};
  std::string etag = ql::server::file_etag(status);
  bool matches = ql::server::etag_list_matches(header, etag);
  std::string_view only = strip_blanks(header);
  // Checked one way only: a longer list may also match, so a match with other text proves nothing.
  // The W/ form counts because If-None-Match compares tags weakly.
  if (only == etag || only == "W/" + etag || only == "*") check(matches, "the tag alone, or *, matches");
  // Compares seconds, not text, since HTTP allows several spellings of one date.
  if (auto seconds = ql::server::parse_http_date(header))
    check(ql::server::parse_http_date(ql::server::http_date(*seconds)) == seconds,
          "a parsed date prints and parses back to itself");
  return 0;
}
