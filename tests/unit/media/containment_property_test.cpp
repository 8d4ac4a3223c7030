// Random small trees full of links, random request paths: through the whole
// HTTP layer (URL decoding, routing, resolution, the file answer), /image,
// /thumb and /static answer a refusal or a file inside their root, never a
// byte from outside. Seeded, so a failure names the tree and path that broke it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "support/temp_dir.h"
#include "unit/media/media_test_support.h"
#include "unit/server/answer_bytes.h"
#include "unit/web/empty_source.h"
#include "web/service.h"

namespace ql::web {
namespace {

constexpr int kTrees = 12;
constexpr int kPathsPerTree = 300;

// What a response carries: its status and its body, as a client reads them.
struct Answer {
  unsigned status = 0;
  std::string body;
};

Answer answer_of(server::Answer sent) {
  std::string bytes = server::testing::answer_bytes(sent);
  boost::beast::error_code ec;
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(boost::none);
  std::size_t parsed = 0;
  while (!ec && !parser.is_done() && parsed < bytes.size()) {
    std::size_t n = parser.put(boost::asio::buffer(bytes.data() + parsed, bytes.size() - parsed), ec);
    if (n == 0) break;
    parsed += n;
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  EXPECT_FALSE(ec) << ec.message();
  return Answer{parser.get().result_int(), parser.get().body()};
}

// One random library: the root is res/static, so that /image/0/... and
// /static/... resolve against the same tree. Beside it lie a sibling whose
// name begins with the root's and an outside directory; every file says where it lives.
class RandomLibrary {
 public:
  explicit RandomLibrary(unsigned seed) : random_(seed) {
    root_ = tree_.make_dir("res/static");
    tree_.make_dir("res/static2");
    tree_.make_dir("outside");
    write("res/static2/secret.txt");
    write("res/staticsecret");
    write("outside/s.jpg");
    std::vector<std::string> dirs{""};
    for (int i = 0; i < 4; ++i) dirs.push_back(pick(dirs) + pick_name() + "/");
    for (const std::string& dir : dirs) tree_.make_dir("res/static/" + dir);
    for (int i = 0; i < 8; ++i) write("res/static/" + pick(dirs) + pick_name());
    for (int i = 0; i < 8; ++i) link(pick(dirs));
  }

  const std::string& root() const { return root_; }
  const std::string& base() const { return tree_.path(); }
  const std::vector<std::string>& names() const { return names_; }

  // A request path of existing and missing names, dots and encoded separators.
  std::string random_request_path() {
    std::string path;
    int segments = 1 + static_cast<int>(random_() % 6);
    for (int i = 0; i < segments; ++i) {
      if (i > 0) path += random_() % 5 == 0 ? "%2F" : "/";
      switch (random_() % 7) {
        case 0:
          path += "..";
          break;
        case 1:
          path += "%2e%2e";
          break;
        case 2:
          path += ".";
          break;
        case 3:
          path += "nothere";
          break;
        default:
          path += pick(names_);
          break;
      }
    }
    return path;
  }

 private:
  std::string pick_name() {
    static const char* kNames[] = {"a", "b.jpg", "c.txt", "static", "static2", "x", "d"};
    std::string name = kNames[random_() % std::size(kNames)];
    names_.push_back(name);
    return name;
  }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[random_() % from.size()];
  }
  void write(const std::string& rel) {
    std::string where = rel.starts_with("res/static/") ? "IN:" : "OUT:";
    std::string path = tree_.path(rel);
    if (std::filesystem::is_directory(path)) return;
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << where << rel;
  }
  void link(const std::string& dir) {
    const std::string targets[] = {
        "b.jpg",
        "../b.jpg",
        "..",
        "../..",
        "../../..",
        "/",
        tree_.path("outside/s.jpg"),
        tree_.path("outside"),
        tree_.path("res/static2"),
        tree_.path("res/static/b.jpg"),
        "../static2/secret.txt",
        "../../static2",
        "../staticsecret",
        "gone",
        tree_.path("outside/gone"),
        "self",
        "x/../..",
        root_,
    };
    std::string name = "l" + std::to_string(links_++);
    names_.push_back(name);
    std::string target = targets[random_() % std::size(targets)];
    if (target == "self") target = name;
    ::symlink(target.c_str(), tree_.path("res/static/" + dir + name).c_str());
  }

  ql::testing::TempDir tree_;
  std::mt19937 random_;
  std::string root_;
  std::vector<std::string> names_{"nothere"};
  int links_ = 0;
};

TEST(Containment, NoRequestPathReachesAByteOutsideTheRoot) {
  for (int seed = 1; seed <= kTrees; ++seed) {
    RandomLibrary library(static_cast<unsigned>(seed));
    AppConfig config;
    config.scan_dirs = {library.root()};
    testing::EmptySource index;
    Service service(config, index, draw_session_key(), library.base() + "/res", {});
    for (int i = 0; i < kPathsPerTree; ++i) {
      std::string path = library.random_request_path();
      Answer image, thumb;
      for (const std::string prefix : {"/image/0/", "/thumb/0/", "/static/"}) {
        Request request{http::verb::get, prefix + path, 11};
        request.set(http::field::host, "127.0.0.1");
        Answer answer = answer_of(
            service.answer(request, service.admit(request), "127.0.0.1", server::KeepAlive::as_requested));
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + prefix + path);
        ASSERT_TRUE(answer.status == 200 || answer.status == 403 || answer.status == 404) << answer.status;
        EXPECT_EQ(answer.body.find("OUT:"), std::string::npos);
        if (answer.status == 200 && prefix != "/thumb/0/") {
          EXPECT_TRUE(answer.body.starts_with("IN:"));
        }
        if (prefix == "/image/0/") image = answer;
        if (prefix == "/thumb/0/") thumb = answer;
      }
      // Both file endpoints resolve a path the same way.
      EXPECT_EQ(image.status, thumb.status) << "seed " << seed << ": " << path;
    }
  }
}

}  // namespace
}  // namespace ql::web
