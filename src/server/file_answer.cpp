/*
 * Builds the answers that stream an opened file, and parses and writes the headers they need. The
 * conditional path moves the descriptor into a Beast file, derives validators from the file's
 * status, and settles in turn on 304, 416, 206 or 200. The plain path shares the same response
 * builder but ignores conditions and ranges. Both consume the descriptor of the file passed in, so
 * it can be answered from once.
 */
#include "server/file_answer.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <system_error>

#include "server/validators.h"
#include "util/text.h"

namespace ql::server {
namespace {

// Handles "bytes=-N", the last N bytes: 500 of a 2000-byte file gives first 1500, length 500. A
// count above the size is cut to it, so the subtraction cannot wrap and the part is then the whole
// file.
ByteRange suffix_range(std::uint64_t count, std::uint64_t size) {
  if (count == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
  if (count > size) count = size;
  return {ByteRange::Kind::part, size - count, count};
}

// RFC 5987 attr-char: letters, digits and a few marks go as they are.
constexpr boost::urls::grammar::lut_chars kAttrChars =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "!#$&+-.^_`|~";

// Control bytes and 0x7f count as foreign too, so a line break in a file name cannot end the
// header early. A dropped quote or backslash still ends a run, since it is printable.
std::string ascii_fallback(std::string_view name) {
  std::string out;
  bool in_foreign_run = false;
  for (unsigned char c : name) {
    bool printable = c >= 0x20 && c < 0x7f;
    if (printable) {
      in_foreign_run = false;
      if (c != '"' && c != '\\') out.push_back(static_cast<char>(c));
      continue;
    }
    // One `_` per run of non-ASCII bytes keeps "照片.jpg" readable as "_.jpg".
    if (!in_foreign_run) out.push_back('_');
    in_foreign_run = true;
  }
  return out;
}

struct Validators {
  std::string etag;
  std::string last_modified;
  std::int64_t mtime_seconds = 0;
};

Validators validators_of(const FileStatus& status) {
  return {file_etag(status), http_date(status.modified.sec), status.modified.sec};
}

// The response body reads through the descriptor that was opened and checked.
boost::beast::file beast_file(FileBelowRoot& opened) {
  // A file that failed to open throws here with its saved error code, before any answer is built.
  if (!opened.file) throw std::system_error(opened.open_error, std::generic_category());
  boost::beast::file file;
  // Ownership moves to the Beast file, which closes the descriptor when the response is destroyed;
  // the status in `opened` stays readable.
  file.native_handle(opened.file.release());
  return file;
}

// A Range is honoured only while the browser's partial copy is of this very file.
bool range_applies(const Request& request, const Validators& v) {
  auto if_range = request.find(http::field::if_range);
  if (if_range == request.end()) return true;
  std::string_view value = if_range->value();
  // Both forms are compared as exact text, the date too. On a mismatch the Range is ignored and
  // the whole file goes out with 200, so the browser never joins pieces of two versions.
  return value == v.etag || value == v.last_modified;
}

void set_common_headers(StreamedFileResponse& res, const FileAnswerOptions& options, const Validators& v) {
  res.set(http::field::content_type, options.content_type);
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::etag, v.etag);
  res.set(http::field::last_modified, v.last_modified);
  // Library files are not ours: never let a browser guess them into HTML, and
  // keep scripts inside an SVG from running with this site's cookies.
  res.set("X-Content-Type-Options", "nosniff");
  if (options.content_type == "image/svg+xml") res.set("Content-Security-Policy", "sandbox");
  if (options.disposition) res.set(http::field::content_disposition, *options.disposition);
}

StreamedFileResponse range_response(const Request& request, boost::beast::file file, http::status status,
                                    std::uint64_t first, std::uint64_t length) {
  StreamedFileResponse res{status, request.version()};
  res.body().reset(std::move(file), first, length);
  res.keep_alive(request.keep_alive());
  // Takes Content-Length from the body's size, so the range must be set before this.
  res.prepare_payload();
  return res;
}

StringResponse unsatisfiable(const Request& request, std::uint64_t size) {
  StringResponse res{http::status::range_not_satisfiable, request.version()};
  // The star stands for no range; the size tells the client what it may ask for instead.
  res.set(http::field::content_range, "bytes */" + std::to_string(size));
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = "416 Range Not Satisfiable";
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace

// Offsets in the header are inclusive. For a file of 1000 bytes, "bytes=0-499" gives first 0,
// length 500, and "bytes=900-2000" is cut to end at 999, giving first 900, length 100.
ByteRange parse_byte_range(std::string_view header, std::uint64_t file_size) {
  constexpr std::string_view kUnit = "bytes=";
  header = trim_blanks(header);
  if (header.substr(0, kUnit.size()) != kUnit) return {};
  std::string_view range_set = trim_blanks(header.substr(kUnit.size()));
  if (range_set.find(',') != std::string_view::npos) return {};
  std::size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = trim_blanks(range_set.substr(0, dash));
  std::string_view last_text = trim_blanks(range_set.substr(dash + 1));
  if (first_text.empty()) {
    std::optional<std::uint64_t> count = parse_whole<std::uint64_t>(last_text);
    return count ? suffix_range(*count, file_size) : ByteRange{};
  }
  std::optional<std::uint64_t> first = parse_whole<std::uint64_t>(first_text);
  // An open end, as in "bytes=900-", becomes the largest value and is cut to the last byte below.
  std::optional<std::uint64_t> last =
      last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parse_whole<std::uint64_t>(last_text);
  if (!first || !last || *last < *first) return {};
  // Must precede the next line: an empty file always leaves here, so file_size - 1 cannot wrap.
  if (*first >= file_size) return {ByteRange::Kind::unsatisfiable};
  std::uint64_t end = *last >= file_size ? file_size - 1 : *last;
  return {ByteRange::Kind::part, *first, end - *first + 1};
}

std::string attachment_disposition(std::string_view filename) {
  // Both forms carry the same name: "a b.jpg" gives filename="a b.jpg" and then
  // filename*=UTF-8''a%20b.jpg.
  return "attachment; filename=\"" + ascii_fallback(filename) + "\"; filename*=UTF-8''" +
         boost::urls::encode(filename, kAttrChars);
}

StringResponse refusal_answer(const Request& request, OpenRefusal refusal) {
  return http_error(request,
                    refusal == OpenRefusal::outside_root ? http::status::forbidden : http::status::not_found);
}

Response conditional_file_answer(const Request& request, FileBelowRoot&& opened,
                                 const FileAnswerOptions& options) {
  boost::beast::file file = beast_file(opened);
  Validators v = validators_of(opened.status);
  // Checked before the Range, so a current copy gets 304 even when a part was asked for.
  if (is_not_modified(request, v.etag, v.mtime_seconds))
    return not_modified(request, v.etag, v.last_modified);
  auto size = static_cast<std::uint64_t>(opened.status.size);
  ByteRange range;
  auto range_header = request.find(http::field::range);
  if (range_header != request.end() && range_applies(request, v))
    range = parse_byte_range(range_header->value(), size);
  if (range.kind == ByteRange::Kind::unsatisfiable) return unsatisfiable(request, size);
  bool part = range.kind == ByteRange::Kind::part;
  StreamedFileResponse res =
      range_response(request, std::move(file), part ? http::status::partial_content : http::status::ok,
                     part ? range.first : 0, part ? range.length : size);
  set_common_headers(res, options, v);
  // The last position is inclusive, hence the minus one: first 900 and length 100 of 1000 give
  // "bytes 900-999/1000". A part has at least one byte, so this cannot fall below first.
  if (part)
    res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + range.length - 1) + "/" +
                                            std::to_string(size));
  return res;
}

Response whole_file_answer(const Request& request, FileBelowRoot&& opened, std::string_view content_type) {
  auto size = static_cast<std::uint64_t>(opened.status.size);
  StreamedFileResponse res = range_response(request, beast_file(opened), http::status::ok, 0, size);
  res.set(http::field::content_type, content_type);
  return res;
}

}  // namespace ql::server
