/*
 * Turns a response of whichever body type into the Answer to send. Version, keep-alive and length
 * are settled first, then gzip may replace the response, and last the body is dropped for HEAD or
 * a file is split from its header.
 */
#include "server/answer.h"

#include <optional>
#include <utility>
#include <variant>

#include "server/compression.h"

namespace ql::server {

namespace {

// The file's bytes leave from its descriptor; what Beast serializes is the header,
// which already announces their length.
Answer with_file_part(http::response<http::file_body>&& res) {
  std::uint64_t length = res.body().size();
  FilePart part{std::move(res.body().file()), 0, length};
  return {EmptyResponse{std::move(res.base())}, std::move(part)};
}

Answer with_file_part(StreamedFileResponse&& res) {
  FilePart part{std::move(res.body().file()), res.body().offset(), res.body().size()};
  return {EmptyResponse{std::move(res.base())}, std::move(part)};
}

template <class Body>
Answer with_file_part(http::response<Body>&& res) {
  return std::move(res);
}

template <class Body>
Answer sent_form(http::response<Body>&& res, const Request& request, KeepAlive keep_alive) {
  // Overrides what finished() took from the request, and must precede the moves of the header
  // below.
  if (keep_alive == KeepAlive::never) res.keep_alive(false);
  // The header already states the length of the body dropped here, the gzipped one if it was
  // packed.
  if (request.method() == http::verb::head) return EmptyResponse{std::move(res.base())};
  return with_file_part(std::move(res));
}

template <class Body>
Answer finished(http::response<Body>&& res, const Request& request, KeepAlive keep_alive) {
  res.version(request.version());
  res.keep_alive(request.keep_alive());
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
  // On success the header has moved out of `res`; otherwise `res` goes on, perhaps with a Vary
  // field added.
  if (std::optional<StringResponse> packed = compress_answer(res, request))
    return sent_form(std::move(*packed), request, keep_alive);
  return sent_form(std::move(res), request, keep_alive);
}

}  // namespace

Answer finished_answer(Response&& response, const Request& request, KeepAlive keep_alive) {
  return std::visit([&](auto& res) { return finished(std::move(res), request, keep_alive); }, response);
}

}  // namespace ql::server
