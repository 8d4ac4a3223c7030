#pragma once
// The last steps of every answer before it is sent.
#include "server/application.h"
#include "server/message.h"

namespace ql::server {

// Gives the answer the request's version and keep-alive (closing with
// KeepAlive::never whatever was asked) and a body length, gzip where it pays
// (see compression.h), and for HEAD the header alone. What leaves is all the
// sending side sees.
http::message_generator finished_answer(Response&& response, const Request& request, KeepAlive keep_alive);

}  // namespace ql::server
