/*
 * Maps a failed read to the status it is refused with, if any, builds that closing answer, and
 * reads the client's address without throwing.
 */
#include "server/connection.h"

namespace ql::server {

std::optional<http::status> refusal_status(const boost::beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  // These two share the category tested next, so they must leave first or a client that merely
  // hung up would get a 400.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_target).category())
    return http::status::bad_request;
  return std::nullopt;
}

StringResponse refusal_response(http::status status) {
  Request request;
  request.version(11);
  request.keep_alive(false);
  return http_error(request, status);
}

std::string peer_address(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

}  // namespace ql::server
