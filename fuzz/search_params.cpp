// The /api/search query string, through the same target decoding and handler the
// server uses, over a small indexed library. Only a page that is no integer may
// fail the request; every other query answers 200.
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "fuzz_support.h"
#include "index/file_indexer.h"
#include "platform/paths.h"
#include "server/message.h"
#include "web/api_info.h"
#include "web/api_search.h"
#include "web/login_throttle.h"
#include "web/pager.h"
#include "web/session_cookie.h"

namespace {

struct Library {
  Library() {
    for (const char* name : {"a.jpg", "旅行/海边 1.PNG", "cats/Tom.gif", "x/y/z.webp", "big.jpeg"})
      tree.file(name, std::string(std::string_view(name).size() * 1000, 'x'));
    // tmpfs keeps far-future times; elsewhere the file just keeps a clamped one.
    std::string odd = tree.file("odd.jpg");
    struct timespec times[2] = {{10000000000000000, 0}, {10000000000000000, 0}};
    ::utimensat(AT_FDCWD, odd.c_str(), times, 0);
    config.scan_dirs = {ql::real_path(tree.path())};
    indexer = std::make_unique<ql::FileIndexer>(config);
    indexer->initial_scan();
    state = std::make_unique<ql::web::ServiceView>(
        ql::web::ServiceView{config, *indexer, resource_dir, sessions, throttle, envelopes});
  }
  ql::fuzz::TempTree tree{ql::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"};
  ql::AppConfig config;
  std::unique_ptr<ql::FileIndexer> indexer;
  std::string resource_dir;
  ql::web::SessionCookies sessions{ql::web::draw_session_key(), ql::boot_clock()};
  ql::web::LoginThrottle throttle{ql::boot_clock()};
  ql::web::ConfigEnvelopes envelopes{config};
  std::unique_ptr<ql::web::ServiceView> state;
};

bool page_is_integer(const ql::web::QueryParams& query) {
  for (const auto& [key, value] : query) {
    if (key != "page") continue;
    try {
      ql::web::parse_page(value);
      return true;
    } catch (const std::invalid_argument&) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Library library;
  auto target = ql::server::decode_target("/api/search?" + std::string(ql::fuzz::as_text(data, size)));
  if (!target) return -1;  // the server answers 400 before any handler
  ql::web::Request request{ql::web::http::verb::get, "/api/search", 11};
  ql::web::Session session;
  ql::web::RequestContext ctx{request, *library.state, session, target->path, target->query, {}};
  auto response = std::get<ql::web::StringResponse>(ql::web::api_search(ctx));
  auto envelope = nlohmann::json::parse(response.body());
  int code = envelope["code"];
  if (code != 200) {
    std::fprintf(stderr, "answer: %s\n", response.body().c_str());
    ql::fuzz::check(code == 500 && !page_is_integer(target->query), "only a page that is no integer fails");
  }
  return 0;
}
