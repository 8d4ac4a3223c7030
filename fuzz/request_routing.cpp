// Any method and request target through the service as the servers drive it:
// admitted (the Host, the route, the body it takes) and then answered by the
// route's handler, over a small library. Whatever the target, admission never
// throws, a refusal closes the connection, and an answer is a whole message.
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <string>

#include "config/app_config.h"
#include "fuzz_support.h"
#include "index/search_source.h"
#include "platform/paths.h"
#include "web/service.h"

namespace {

// The handlers that read the index see an empty one: searching is search_params' target.
class EmptySource : public ql::SearchSource {
 public:
  ql::IndexSnapshot snapshot() override { return {}; }
  ql::BasicStats basic_stats() const override { return {}; }
  ql::MemoryStatus memory_status() const override { return {}; }
};

struct Site {
  Site() {
    tree.file("library/a.jpg", "not a picture");
    tree.file("library/sub/b.png", "not a picture either");
    tree.file("res/static/app.js", "export {};");
    tree.file("res/templates/index.html", "<title>{{project_name}}</title>");
    config.scan_dirs = {ql::real_path(tree.path() + "/library")};
  }
  ql::fuzz::TempTree tree;
  ql::AppConfig config;
  EmptySource index;
  ql::web::Service service{config, index, ql::web::draw_session_key(), tree.path() + "/res", {}};
};

namespace http = boost::beast::http;

// The status line of the serialized message; 0 when it does not serialize.
unsigned serialized_status(ql::server::Answer& answer) {
  std::string bytes;
  boost::beast::error_code ec;
  http::message_generator& message = answer.message();
  while (!message.is_done()) {
    auto piece = message.prepare(ec);
    if (ec) return 0;
    for (const auto& buffer : piece) bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    message.consume(boost::asio::buffer_size(piece));
  }
  if (bytes.size() < 12 || !bytes.starts_with("HTTP/1.")) return 0;
  return static_cast<unsigned>(std::stoul(bytes.substr(9, 3)));
}

}  // namespace

// The first line is the method, the rest the target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ql::fuzz::check;
  static Site site;
  std::string_view input = ql::fuzz::as_text(data, size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return -1;
  http::verb method = http::string_to_verb(input.substr(0, newline));
  if (method == http::verb::unknown) method = http::verb::get;
  ql::server::Request request{method, input.substr(newline + 1), 11};
  request.set(http::field::host, "127.0.0.1");
  ql::server::Admission admission = site.service.admit(request);
  if (admission.refusal) {
    check(!admission.refusal->keep_alive(), "a refusal closes the connection");
    return 0;
  }
  bool decodes = admission.target.has_value();
  ql::server::Answer answer =
      site.service.answer(request, std::move(admission), "127.0.0.1", ql::server::KeepAlive::as_requested);
  unsigned status = serialized_status(answer);
  check(status >= 200 && status < 600, "the answer serializes with a status");
  if (!decodes) check(status == 400, "a target that is no URL gets 400");
  return 0;
}
