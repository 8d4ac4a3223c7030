// /image and /thumb through the real binary: one decoding of the URL path,
// refusals, ranges, validators, HEAD, thumbnails and the placeholders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/harness.h"
#include "support/picture.h"
#include "support/picture_files.h"
#include "unit/media/media_test_support.h"

namespace ql::e2e {
namespace {

namespace fs = std::filesystem;
using ::ql::testing::decode_jpeg;
using ::ql::testing::Picture;

// Builds a fresh library and server for every test. The files are traps for path handling: links
// that lead out of the root, a sibling directory with a similar name, a name that looks
// percent-encoded and a pipe.
class MediaEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is made canonical so that the root itself holds no links, even if the temporary
    // directory is reached through one.
    root = fs::canonical(library.make_dir("lib")).string();
    ql::media::testing::write_bytes(
        root + "/wide.jpg", ::ql::testing::jpeg_file(::ql::testing::solid(1000, 500, {20, 120, 220})));
    // The name really contains "%41", which a second decoding would turn into "A"; the file is
    // then found only if the path is decoded once.
    library.write_file("lib/100%41.jpg", "literal percent");
    library.write_file("lib/notes.txt", "0123456789");
    // Begins like a JPEG but holds no picture, so it gets past a check of the first bytes and
    // fails in the decoder.
    library.write_file("lib/broken.jpg", "\xff\xd8\xff\xe0 truncated");
    library.write_file("outside/secret.txt", "secret");
    fs::create_symlink(library.path() + "/outside/secret.txt", root + "/leak.txt");
    // A link to the file system's root makes every absolute path reachable below the library
    // unless links are resolved.
    fs::create_symlink("/", root + "/ext");
    // "lib2" begins with "lib", so comparing paths as plain text without a separator would take it
    // for part of the root.
    library.write_file("lib2/secret.txt", "sibling");
    // Opening a pipe for reading normally blocks until a writer appears, so a server that simply
    // opened it would hang on this request.
    ASSERT_EQ(::mkfifo((root + "/pipe.jpg").c_str(), 0600), 0);
    server = Server::start({"SCAN_DIRS=" + root});
    ASSERT_TRUE(server);
  }

  HttpResponse get(const std::string& target, const std::map<std::string, std::string>& headers = {}) {
    return HttpClient(server->port()).get(target, headers);
  }

  TempDir library;
  std::string root;
  // Declared last and so destroyed first: the server is stopped before the library is deleted.
  std::unique_ptr<Server> server;
};

TEST_F(MediaEndpoints, PathIsDecodedOnceAndConfinedToTheRoot) {
  // A path that leaves the root expects 403 and one that is merely absent expects 404. "%252F"
  // becomes the literal text "%2F" after one decoding, hence 404, while "%2F" becomes a real slash
  // and gives 403. The 30-digit index does not fit in 64 bits and must be refused rather than wrap
  // round to a valid root.
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/image/0/100%2541.jpg", 200},  // the index URL of "100%41.jpg"
      {"/image/0/100A.jpg", 404},
      {"/image/0/notes.txt", 200},
      {"/image/0/%2e%2e/outside/secret.txt", 403},
      {"/image/0/%2Fetc%2Fpasswd", 403},      // an encoded absolute path
      {"/image/0/%252Fetc%252Fpasswd", 404},  // a literal name after one decoding
      {"/image/0/leak.txt", 403},
      // Links met after a missing component, a `..` or an encoded separator are still resolved.
      {"/image/0/nothere/../ext/etc/passwd", 403},
      {"/image/0/x/../leak.txt", 403},
      {"/image/0/x%2F..%2Fleak.txt", 403},
      {"/image/0/notes.txt/../leak.txt", 403},
      {"/thumb/0/nothere/../ext/etc/passwd", 403},
      {"/thumb/0/x%2F..%2Fleak.txt", 403},
      {"/image/0/../lib2/secret.txt", 403},  // a sibling whose name begins with the root's
      {"/image/0/pipe.jpg", 404},            // refused without waiting for a writer
      {"/thumb/0/pipe.jpg", 404},
      {"/image/0/", 404},
      {"/image/1/notes.txt", 404},
      {"/image/123456789012345678901234567890/notes.txt", 404},
      {"/thumb/0/%2e%2e/outside/missing.jpg", 403},
      {"/thumb/0/missing.jpg", 404},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.target).status, c.status) << c.target;
  // The status alone could come from another file; the body proves that the literal name was
  // opened.
  EXPECT_EQ(get("/image/0/100%2541.jpg").body, "literal percent");
}

TEST_F(MediaEndpoints, ImageStreamsWithRangesValidatorsAndHead) {
  HttpResponse whole = get("/image/0/notes.txt?download=0");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.header("content-type"), "application/octet-stream");
  EXPECT_EQ(whole.header("content-disposition"),
            "attachment; filename=\"notes.txt\"; filename*=UTF-8''notes.txt");

  // Both ends of a range are included, so 3-5 means three bytes out of ten.
  HttpResponse part = get("/image/0/notes.txt", {{"Range", "bytes=3-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "345");
  EXPECT_EQ(part.header("content-range"), "bytes 3-5/10");
  // The file has 10 bytes, so a range starting at 50 cannot be met.
  EXPECT_EQ(get("/image/0/notes.txt", {{"Range", "bytes=50-"}}).status, 416);

  // The validators are taken from the first answer, so the test does not depend on how they are
  // formed.
  EXPECT_EQ(get("/image/0/notes.txt", {{"If-None-Match", whole.header("etag")}}).status, 304);
  EXPECT_EQ(get("/image/0/notes.txt", {{"If-Modified-Since", whole.header("last-modified")}}).status, 304);

  HttpResponse head = HttpClient(server->port()).head("/image/0/wide.jpg");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "image/jpeg");
  // HEAD must state the size that a GET would send, though no body follows.
  EXPECT_EQ(head.header("content-length"), std::to_string(fs::file_size(root + "/wide.jpg")));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(MediaEndpoints, ThumbnailFitsTheBoxAndRevalidatesWithoutDecoding) {
  HttpResponse res = get("/thumb/0/wide.jpg");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "image/jpeg");
  // The picture is 1000 by 500; scaled by 0.32 to a width of 320 it becomes 160 high, so the
  // proportions are kept.
  EXPECT_EQ(decode_jpeg(res.body).width, 320);
  EXPECT_EQ(decode_jpeg(res.body).height, 160);
  EXPECT_EQ(get("/thumb/0/wide.jpg", {{"If-None-Match", res.header("etag")}}).status, 304);
}

TEST_F(MediaEndpoints, BadInputGetsThePlaceholderAndServiceKeepsServing) {
  // The expected bytes come from the build's own resource tree, two levels above the binary, so
  // replacing the picture does not break the test.
  std::string placeholder = ql::media::testing::read_bytes(
      fs::path(QL_BINARY).parent_path().parent_path().string() + "/share/quartzLens/static/default.png");
  for (const char* target : {"/thumb/0/broken.jpg", "/thumb/0/notes.txt"}) {
    HttpResponse res = get(target);
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.header("content-type"), "image/png") << target;
    EXPECT_EQ(res.body, placeholder) << target;
  }
  // The same server must still make a real thumbnail after the failed ones.
  EXPECT_EQ(get("/thumb/0/wide.jpg").status, 200);
}

TEST(MediaPlaceholder, GeneratedGreyJpegWhenDefaultPngIsMissing) {
  // A private copy, because removing the picture from the build's tree would break the other
  // tests.
  Install install;
  fs::remove(install.resource_dir() + "/static/default.png");
  TempDir library;
  library.write_file("empty.png", "");
  // The empty working directory makes launch create a temporary one.
  auto server = Server::start(Server::Options{{"SCAN_DIRS=" + library.path()}, install.binary(), ""});
  ASSERT_TRUE(server);
  HttpResponse res = HttpClient(server->port()).get("/thumb/0/empty.png");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "image/jpeg");
  Picture grey = decode_jpeg(res.body);
  EXPECT_EQ(grey.width, 320);
  EXPECT_EQ(grey.height, 320);
  // JPEG is lossy, so the grey level may be off by one.
  EXPECT_NEAR(grey.pixel(5, 5)[0], 235, 1);
}

}  // namespace
}  // namespace ql::e2e
