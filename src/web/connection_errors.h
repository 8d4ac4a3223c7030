#pragma once
// What both servers share about a connection: who is on the other end, and how
// a request that could not be read is answered.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <optional>
#include <string>

#include "web/http_types.h"

namespace ql::web {

// The refusal for a request that failed to parse: 431 for an oversized header,
// 413 for an oversized body, 400 for a malformed request; nothing when the
// connection just ended or timed out (then it is closed without an answer).
std::optional<http::status> refusal_status(const boost::beast::error_code& ec);

// A refusal answer that closes the connection.
StringResponse refusal_response(http::status status);

// The client's IP address as text; empty when the connection is already gone.
std::string peer_address(const boost::asio::ip::tcp::socket& socket);

}  // namespace ql::web
