/*
 * Builds HTTP answers whose bodies are streamed from a file on disk. A conditional answer takes
 * the validators from the file's status first, may end there as "not modified", and only then
 * opens the file, measures it and settles the range. Whole and partial answers share one builder,
 * a whole file being the range from 0 over its full size. Failures to reach, open or measure the
 * file leave as std::system_error rather than as a response.
 */
#include "media/file_answer.h"

#include <cerrno>
#include <system_error>

#include "media/byte_range.h"
#include "media/file_status.h"
#include "media/validators.h"
#include "web/envelope.h"
#include "web/validators.h"

namespace ql::media {
namespace {

namespace http = boost::beast::http;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

struct Validators {
  std::string etag;
  std::string last_modified;
  std::int64_t mtime_seconds = 0;
};

Validators validators_of(const std::string& path) {
  std::optional<FileStatus> status = file_status(path);
  if (!status) throw std::system_error(errno, std::generic_category());
  // HTTP dates carry whole seconds, so the fraction is dropped: 1'700'000'000'900'000'000 ns gives
  // 1'700'000'000.
  std::int64_t seconds = status->mtime_ns / kNanosPerSecond;
  return {file_etag(*status), web::http_date(seconds), seconds};
}

boost::beast::file open_file(const std::string& path) {
  boost::beast::file file;
  boost::beast::error_code ec;
  // `scan` opens an existing file read-only, with sequential reading in mind. The returned object
  // owns the handle until it is moved into a response body.
  file.open(path.c_str(), boost::beast::file_mode::scan, ec);
  if (ec) throw std::system_error(ec);
  return file;
}

std::uint64_t size_of(const boost::beast::file& file) {
  boost::beast::error_code ec;
  std::uint64_t size = file.size(ec);
  if (ec) throw std::system_error(ec);
  return size;
}

// A Range is honoured only while the browser's partial copy is of this very file.
bool range_applies(const web::Request& request, const Validators& v) {
  // Without If-Range the range stands. Otherwise its value must equal the current ETag or date
  // exactly; on a mismatch the Range is ignored and the whole file goes out with 200, so that
  // pieces of two versions are not joined.
  auto if_range = request.find(http::field::if_range);
  if (if_range == request.end()) return true;
  std::string_view value = if_range->value();
  return value == v.etag || value == v.last_modified;
}

void set_common_headers(web::StreamedFileResponse& res, const FileAnswerOptions& options,
                        const Validators& v) {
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

web::StreamedFileResponse range_response(const web::Request& request, boost::beast::file file,
                                         http::status status, std::uint64_t first, std::uint64_t length) {
  boost::beast::error_code ec;
  web::StreamedFileResponse res{status, request.version()};
  res.body().reset(std::move(file), first, length, ec);
  if (ec) throw std::system_error(ec);
  res.keep_alive(request.keep_alive());
  // Content-Length is derived from the body here, so this has to come after the body's reset.
  res.prepare_payload();
  return res;
}

web::StringResponse unsatisfiable(const web::Request& request, std::uint64_t size) {
  web::StringResponse res{http::status::range_not_satisfiable, request.version()};
  res.set(http::field::content_range, "bytes */" + std::to_string(size));
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = "416 Range Not Satisfiable";
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace

web::StringResponse refusal_answer(const web::Request& request, Refusal refusal) {
  return web::http_error(request,
                         refusal == Refusal::forbidden ? http::status::forbidden : http::status::not_found);
}

web::Response conditional_file_answer(const web::Request& request, const std::string& path,
                                      const FileAnswerOptions& options) {
  Validators v = validators_of(path);
  if (web::is_not_modified(request, v.etag, v.mtime_seconds))
    return web::not_modified(request, v.etag, v.last_modified);
  boost::beast::file file = open_file(path);
  std::uint64_t size = size_of(file);
  ByteRange range;
  auto range_header = request.find(http::field::range);
  if (range_header != request.end() && range_applies(request, v))
    range = parse_byte_range(range_header->value(), size);
  if (range.kind == ByteRange::Kind::unsatisfiable) return unsatisfiable(request, size);
  bool part = range.kind == ByteRange::Kind::part;
  // For a whole file the range's own length is still 0, so the size is passed instead.
  web::StreamedFileResponse res =
      range_response(request, std::move(file), part ? http::status::partial_content : http::status::ok,
                     part ? range.first : 0, part ? range.length : size);
  set_common_headers(res, options, v);
  // The last position is inclusive, hence the minus one: first 500 and length 500 of 1000 bytes
  // gives "bytes 500-999/1000".
  if (part)
    res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + range.length - 1) + "/" +
                                            std::to_string(size));
  return res;
}

// The request's Range and conditional headers are not consulted, so the status is 200 whatever
// they say.
web::Response whole_file_answer(const web::Request& request, const std::string& path,
                                std::string_view content_type) {
  boost::beast::file file = open_file(path);
  std::uint64_t size = size_of(file);
  web::StreamedFileResponse res = range_response(request, std::move(file), http::status::ok, 0, size);
  res.set(http::field::content_type, content_type);
  return res;
}

}  // namespace ql::media
