// The page shell: the template rendered with the five variables, escaped.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// Prints every variable between fixed marks so that a whole page can be compared as one string.
// Each flag has a normal and an inverted section, of which exactly one prints, and {{.}} stands
// for the current list item.
constexpr const char* kProbeTemplate =
    "name={{project_name}}|auth={{#auth_enabled}}on{{/auth_enabled}}{{^auth_enabled}}off{{/auth_enabled}}"
    "|authed={{#authed}}yes{{/authed}}{{^authed}}no{{/authed}}"
    "|formats={{#image_formats}}[{{.}}]{{/image_formats}}|size={{page_size}}|";

// Every test has its own Install, so templates can be replaced or broken freely. Servers are
// locals of the tests and end before the members they use.
class PageShell : public ::testing::Test {
 protected:
  // An empty text leaves the template deleted, which is how a test asks for a missing one.
  void write_template(const std::string& text) {
    std::filesystem::path file = install_.resource_dir() + "/templates/index.html";
    std::filesystem::remove(file);
    if (!text.empty()) install_.root().write_file("share/quartzLens/templates/index.html", text);
  }
  // Adds the library to the caller's tokens, so a test passes just the settings it is about.
  std::unique_ptr<Server> start(std::vector<std::string> args) {
    args.push_back("SCAN_DIRS=" + library_.path());
    return Server::start(Server::Options{args, install_.binary()});
  }

  Install install_;
  TempDir library_;
};

TEST_F(PageShell, RendersTheFiveVariablesEscaped) {
  write_template(kProbeTemplate);
  // The name contains all five characters that need escaping in HTML, and one format contains
  // markup, to show that list items are escaped like plain variables.
  auto server = start({"PROJECT_NAME=<b>Tom & \"Jerry's\"</b>", "IMAGE_FORMATS=jpg,<svg>", "PAGE_SIZE=7"});
  for (const char* target : {"/", "/search"}) {
    auto res = HttpClient(server->port()).get(target);
    ASSERT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.header("content-type").rfind("text/html", 0), 0u) << target;
    EXPECT_EQ(res.body,
              "name=&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt;|auth=off|authed=no"
              "|formats=[jpg][&lt;svg&gt;]|size=7|")
        << target;
  }
}

TEST_F(PageShell, ReflectsAuthenticationAndTheSession) {
  write_template(kProbeTemplate);
  auto server = start({"ACCESS_PASSWORD=pw"});
  // The same client is kept through the test because its cookie jar carries the session from the
  // login to the next page.
  HttpClient browser(server->port());
  EXPECT_NE(browser.get("/").body.find("|auth=on|authed=no|"), std::string::npos);
  browser.post("/api/login", "password=pw", "application/x-www-form-urlencoded");
  EXPECT_NE(browser.get("/").body.find("|auth=on|authed=yes|"), std::string::npos);
  // Neither formats nor page size were set, so this pins the defaults: five formats in this order
  // and a size of 20.
  EXPECT_NE(browser.get("/").body.find("formats=[jpg][jpeg][png][gif][webp]|size=20|"), std::string::npos);
}

TEST_F(PageShell, TemplateIsReadAtEveryRequest) {
  write_template("first {{page_size}}");
  auto server = start({});
  HttpClient browser(server->port());
  EXPECT_EQ(browser.get("/").body, "first 20");
  // The file changes while the server runs; a template cached at start or at the first request
  // would still print "first".
  write_template("second {{page_size}}");
  EXPECT_EQ(browser.get("/").body, "second 20");
}

TEST_F(PageShell, MissingOrBrokenTemplateAnswersHttp500) {
  auto server = start({});
  HttpClient browser(server->port());
  // In order: no template file, a section that is never closed, and a closing tag without an
  // opening one. One server goes through all three, so a failure must not outlast its request.
  for (const char* text : {"", "{{#auth_enabled}}never closed", "{{/authed}}"}) {
    write_template(text);
    auto res = browser.get("/");
    EXPECT_EQ(res.status, 500) << "template: " << text;
    // A default-constructed json is null, so the error answer must not look like an API reply.
    EXPECT_EQ(res.json(), nlohmann::json()) << "no envelope for template: " << text;
    EXPECT_EQ(browser.get("/api/config").status, 200) << "the API keeps serving";
  }
}

TEST_F(PageShell, StaticSymlinkLeadingOutsideIsNotServed) {
  TempDir outside;
  std::string secret = outside.write_file("secret.txt", "top secret");
  // The link lies inside the static directory but its target does not, so the decision has to rest
  // on the resolved path.
  std::filesystem::create_symlink(secret, install_.resource_dir() + "/static/leak.txt");
  // The counterpart: a regular file in a subdirectory is served, so the 404 for the link cannot
  // come from static files failing altogether.
  install_.root().write_file("share/quartzLens/static/sub/inside.txt", "hello");
  auto server = start({});
  HttpClient browser(server->port());
  EXPECT_EQ(browser.get("/static/leak.txt").status, 404);
  auto inside = browser.get("/static/sub/inside.txt");
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "hello");
  EXPECT_EQ(inside.header("content-type").rfind("text/plain", 0), 0u);
}

}  // namespace
}  // namespace ql::e2e
