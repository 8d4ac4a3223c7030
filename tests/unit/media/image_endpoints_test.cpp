// The /image and /thumb handlers, driven through a RequestContext as the HTTP
// layer builds it: path resolution, refusals, dispositions, ranges, validators,
// thumbnails and each placeholder path.
#include "web/image_endpoints.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "config/app_config.h"
#include "media/decode_budget.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "unit/media/media_test_support.h"
#include "unit/web/empty_source.h"
#include "web/api_info.h"
#include "web/login_throttle.h"
#include "web/session_cookie.h"
#include "web/static_files.h"

namespace ql::web {
namespace {

using ::ql::testing::decode_jpeg;
using ::ql::testing::jpeg_file;
using ::ql::testing::Picture;
using ::ql::testing::png_file;
using ::ql::testing::solid;
using ::ql::testing::TempDir;
namespace media_testing = ::ql::media::testing;

// A response of whichever body type, flattened so that tests can compare plain values after the
// handler's own objects are gone.
struct Answer {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  // An absent header reads as the empty string, which is how the tests assert that none was sent.
  // The lookup is exact, so the name must be spelled as the response spells it, case included.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Copies the status and fields that the messages have in common, whatever their body. A field sent
// twice keeps only its last value, since each assignment replaces the one before.
template <class Message>
Answer headers_of(const Message& res) {
  Answer answer;
  answer.status = res.result_int();
  for (const auto& field : res) answer.headers[std::string(field.name_string())] = std::string(field.value());
  return answer;
}

// Turns the variant a handler returns into an Answer without a connection. The generic lambda is
// instantiated for every alternative, so a new body type must fit one of its branches or the tests
// stop compiling.
Answer capture(Response response) {
  return std::visit(
      [](auto& res) {
        Answer answer = headers_of(res);
        using Body = typename std::decay_t<decltype(res)>::body_type;
        // Text is copied and an empty body leaves the string empty. Whatever remains is taken for
        // a file body with a file() and a size(), whose bytes are read back from the open file.
        if constexpr (std::is_same_v<Body, http::string_body>) {
          answer.body = res.body();
        } else if constexpr (!std::is_same_v<Body, http::empty_body>) {
          std::uint64_t offset = 0;
          // A partial answer starts inside the file: for "bytes=2-5" the read begins at offset 2
          // and takes four bytes. A whole-file body starts at 0.
          if constexpr (std::is_same_v<Body, server::FileRangeBody>) offset = res.body().offset();
          std::string bytes(res.body().size(), '\0');
          // A failed read counts as zero bytes and a short one is trimmed below, so either shows
          // up as a body mismatch in the test instead of as padding with NULs.
          std::size_t got =
              read_at(res.body().file().native_handle(), offset, bytes.data(), bytes.size()).value_or(0);
          bytes.resize(got);
          answer.body = bytes;
        }
        return answer;
      },
      response);
}

// Gives each test a fresh library, a directory beside it that requests must not reach, and a
// service over both. Tests go on changing the configuration after the service is built, and the
// handlers are expected to see the change on the next call.
class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved before the directories are created, so real_path has to accept a last component
    // that doesn't exist yet. Tests build link targets and absolute requests from these strings,
    // which therefore hold no links of the temporary directory's own path.
    root = ql::real_path(dir / "library");
    outside = ql::real_path(dir / "outside");
    std::filesystem::create_directories(root + "/sub");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(dir / "res/static");
    config.scan_dirs = {root};
    resource_dir = dir / "res";
  }

  // Runs one handler on a request built by hand. The index and path go in as already decoded
  // parameters, so tests can pass bytes that a URL would have to escape. The response is captured
  // before the request and session it was made from go out of scope. A null `slow` means the call
  // isn't made on a slow worker's terms.
  Answer call(Response (*handler)(RequestContext&), const std::string& idx, const std::string& relp,
              QueryParams query = {}, std::vector<std::pair<http::field, std::string>> headers = {},
              SlowTurn* slow = nullptr) {
    Request request{http::verb::get, "/", 11};
    for (auto& [field, value] : headers) request.set(field, value);
    Session session;
    RequestContext ctx{request, service, session, "/", std::move(query), {idx, relp}, "", slow};
    return capture(handler(ctx));
  }
  Answer image(const std::string& relp, QueryParams query = {},
               std::vector<std::pair<http::field, std::string>> headers = {}) {
    return call(&web::image, "0", relp, std::move(query), std::move(headers));
  }
  Answer thumb(const std::string& relp, std::vector<std::pair<http::field, std::string>> headers = {}) {
    return call(&web::thumb, "0", relp, {}, std::move(headers));
  }

  // Members are built in this order and destroyed in reverse: the service comes last because it is
  // made from the ones above it, and the directory outlives everything that uses files in it.
  TempDir dir;
  std::string root, outside;
  AppConfig config;
  std::string resource_dir;
  testing::EmptySource index;
  SessionCookies sessions{draw_session_key(), boot_clock()};
  LoginThrottle throttle{boot_clock()};
  ConfigEnvelopes envelopes{config};
  ServiceView service{config, index, resource_dir, sessions, throttle, envelopes};
};

// The lookup yields nothing for an unknown extension, so the fallback in this table is the test's
// own. A name that is only a dot and letters, such as ".jpg", has no extension.
TEST(ContentType, ByExtensionWithOctetStreamFallback) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.bmp", "image/bmp"},
      {"a.tif", "image/tiff"},
      {"a.TIFF", "image/tiff"},
      {"a.heic", "image/heic"},
      {"a.heif", "image/heif"},
      {"a.avif", "image/avif"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "application/octet-stream"},
      {"a", "application/octet-stream"},
      {".jpg", "application/octet-stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_content_type(file_extension(c.path)).value_or("application/octet-stream"), c.type)
        << c.path;
}

// The set is narrower than that of the content types: "a.tif" and "a.heic" are known images and
// still get no thumbnail.
TEST(ThumbnailExtension, FixedSetComparedInLowerCase) {
  for (const char* yes : {"a.bmp", "a.gif", "a.JPG", "a.png", "a.jpeg", "a.webp"})
    EXPECT_TRUE(has_thumbnail_extension(yes)) << yes;
  for (const char* no : {"a.tif", "a.heic", "a.avif", "a.svg", "a.txt", ".png", "png"})
    EXPECT_FALSE(has_thumbnail_extension(no)) << no;
}

// An unknown index is 404 before the path matters, a path that leaves the root is 403 whether or
// not it exists, and only then is something inside that isn't a regular file 404. Keeping 403
// ahead of the existence check means the answer doesn't tell which files exist outside.
TEST_F(EndpointsTest, ResolutionRefusesInOrder) {
  media_testing::write_bytes(root + "/a.jpg", "jpeg bytes");
  media_testing::write_bytes(root + "/sub/b.txt", "text");
  media_testing::write_bytes(outside + "/secret.txt", "secret");
  std::filesystem::create_symlink(outside + "/secret.txt", root + "/leak.txt");
  std::filesystem::create_symlink(outside, root + "/leakdir");
  std::filesystem::create_symlink(root + "/sub/b.txt", root + "/inside.txt");
  std::string climb = "../outside/secret.txt";
  // The strings with a NUL need their explicit lengths, or construction would stop at the NUL: 5 +
  // 1 + 8 = 14 and 5 + 1 + 4 = 10 bytes. In the first, the two ".." take back "a.jpg\0" and then
  // the root itself, so it ends outside and is 403.
  struct Case {
    std::string idx, relp;
    unsigned status;
  } cases[] = {
      {"0", "a.jpg", 200},
      {"0", "sub/b.txt", 200},
      {"0", "sub/../a.jpg", 200},
      {"0", "inside.txt", 200},
      {"1", "a.jpg", 404},
      {"99999999999999999999999999999", "a.jpg", 404},
      {"0", climb, 403},
      {"0", "../outside/missing.txt", 403},  // outside: 403 even when nothing is there
      {"0", outside + "/secret.txt", 403},   // an absolute path, e.g. from an encoded slash
      {"0", "/etc/passwd", 403},
      {"0", "leak.txt", 403},
      {"0", "leakdir/secret.txt", 403},
      {"0", "sub/../../outside/secret.txt", 403},
      {"0", "", 404},     // the root itself
      {"0", "sub", 404},  // a directory
      {"0", "missing.jpg", 404},
      {"0", std::string("a.jpg\0/../../x", 14), 403},
      {"0", std::string("a.jpg\0.txt", 10), 404},  // would open a.jpg if cut at the NUL
      {"0", root + "/a.jpg", 200},                 // absolute but inside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(&web::image, c.idx, c.relp).status, c.status) << "image " << c.idx << " " << c.relp;
    // The same statuses hold for thumbnails because a file that can't be made into one, such as
    // the text file or the fake JPEG, is still answered 200 with the placeholder.
    EXPECT_EQ(call(&web::thumb, c.idx, c.relp).status, c.status) << "thumb " << c.idx << " " << c.relp;
  }
}

// Found by the path_resolution fuzz target: after `..` had taken a missing
// component back off, a link was no longer resolved, so "missing/../leak.txt"
// passed the containment test under the link's own name and served the file
// outside the root.
TEST_F(EndpointsTest, LinksAfterAMissingComponentAndDotDotAreStillResolved) {
  media_testing::write_bytes(root + "/a.jpg", "jpeg bytes");
  media_testing::write_bytes(outside + "/secret.txt", "secret");
  std::filesystem::create_symlink(outside + "/secret.txt", root + "/leak.txt");
  std::filesystem::create_symlink(outside, root + "/leakdir");
  // These two targets are relative, so they must be resolved against the directory holding the
  // link: "up" leads to the parent of the root, and "missing/../up/outside/secret.txt" thus ends
  // at the outside file.
  std::filesystem::create_symlink("..", root + "/up");
  std::filesystem::create_symlink("a.jpg", root + "/inside.jpg");
  // Leaving the root is no refusal in itself if the path returns: "missing/../../library/a.jpg"
  // goes up to the parent and back into the library, so it is 200.
  struct Case {
    std::string relp;
    unsigned status;
  } cases[] = {
      {"missing/../leak.txt", 403},
      {"missing/deeper/../../leakdir/secret.txt", 403},
      {"missing/../up/outside/secret.txt", 403},
      {"sub/missing/../../leak.txt", 403},
      {"missing/../inside.jpg", 200},
      {"missing/../a.jpg", 200},
      {"missing/../../library/a.jpg", 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(&web::image, "0", c.relp).status, c.status) << c.relp;
    // The resolved path must not keep the missing component, since containment is judged on what
    // it finally names.
    EXPECT_EQ(ql::real_path(root + "/" + c.relp).find("/missing"), std::string::npos) << c.relp;
  }
}

// %41 is "A", so a second decoding would look for "100A.jpg" and miss the file. Likewise
// "%2e%2e/outside" would become a climb and give 403, where 404 shows that it was taken literally.
TEST_F(EndpointsTest, PercentInNameIsNotDecodedAgain) {
  media_testing::write_bytes(root + "/100%41.jpg", "percent");
  EXPECT_EQ(image("100%41.jpg").body, "percent");
  EXPECT_EQ(image("100A.jpg").status, 404u);
  EXPECT_EQ(image("%2e%2e/outside").status, 404u);  // a literal name, not a climb
}

// A root of "/" already ends in the separator, an edge case for a prefix comparison. The request
// drops the leading slash to stay relative to that root, and the empty path is the root directory
// itself, hence 404.
TEST_F(EndpointsTest, RootOfFileSystemHoldsAbsolutePaths) {
  media_testing::write_bytes(root + "/a.jpg", "x");
  config.scan_dirs = {"/"};
  EXPECT_EQ(image(root.substr(1) + "/a.jpg").status, 200u);
  EXPECT_EQ(image("").status, 404u);
}

TEST_F(EndpointsTest, ImageSendsTheFileWithItsContentType) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"a.JPG", "image/jpeg"},
               {"a.png", "image/png"},
               {"a.webp", "image/webp"},
               {"a.heic", "image/heic"},
               {"a.svg", "image/svg+xml"},
               {"a.txt", "application/octet-stream"},
               // A page in a scan directory must never be served as one.
               {"a.html", "application/octet-stream"}};
  for (const Case& c : cases) {
    media_testing::write_bytes(root + "/" + c.name, std::string("content of ") + c.name);
    Answer a = image(c.name);
    EXPECT_EQ(a.status, 200u) << c.name;
    EXPECT_EQ(a.header("Content-Type"), c.type) << c.name;
    EXPECT_EQ(a.body, std::string("content of ") + c.name) << c.name;
    // The body was read from the file and not from the wire, so the announced length is checked
    // against it separately.
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << c.name;
    EXPECT_EQ(a.header("Content-Disposition"), "") << c.name;
  }
}

// The plain filename is an ASCII fallback in which the two characters together become one
// underscore, while filename* carries their six UTF-8 bytes percent-encoded.
TEST_F(EndpointsTest, DownloadMakesAnAttachmentForAnyNonEmptyValue) {
  media_testing::write_bytes(root + "/照片.jpg", "x");
  struct Case {
    QueryParams query;
    bool attachment;
  } cases[] = {
      {{}, false},
      {{{"download", ""}}, false},
      {{{"download", "1"}}, true},
      {{{"download", "0"}}, true},
      {{{"download", "false"}}, true},
      {{{"download", ""}, {"download", "1"}}, false},  // the first value counts
  };
  for (const Case& c : cases) {
    std::string disposition = image("照片.jpg", c.query).header("Content-Disposition");
    std::string label = c.query.empty() ? "absent" : "'" + c.query[0].second + "'";
    std::string expected =
        c.attachment ? "attachment; filename=\"_.jpg\"; filename*=UTF-8''%E7%85%A7%E7%89%87.jpg" : "";
    EXPECT_EQ(disposition, expected) << label;
  }
}

// The name comes from the resolved path, so the link's own name, alias.png, doesn't appear.
TEST_F(EndpointsTest, LinkInsideRootIsDownloadedUnderTheRealName) {
  media_testing::write_bytes(root + "/sub/real.png", "png");
  std::filesystem::create_symlink(root + "/sub/real.png", root + "/alias.png");
  Answer a = image("alias.png", {{"download", "1"}});
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"real.png\"; filename*=UTF-8''real.png");
}

// The file has ten bytes, 0 to 9: "-3" means the last three, 7 to 9, and "10-" starts just past
// the end and is refused with the size. Two ranges in one request are answered with the whole
// file.
TEST_F(EndpointsTest, ImageHonoursOneRange) {
  media_testing::write_bytes(root + "/a.bin", "0123456789");
  struct Case {
    const char* range;
    unsigned status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"}, {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-", 206, "89", "bytes 8-9/10"},    {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"bytes=10-", 416, nullptr, "bytes */10"},
  };
  for (const Case& c : cases) {
    Answer a = image("a.bin", {}, {{http::field::range, c.range}});
    EXPECT_EQ(a.status, c.status) << c.range;
    // The refusal's body is left unchecked, marked by the null pointer.
    if (c.body) {
      EXPECT_EQ(a.body, c.body) << c.range;
    }
    EXPECT_EQ(a.header("Content-Range"), c.content_range) << c.range;
  }
}

TEST_F(EndpointsTest, ImageAnswersNotModifiedToCurrentValidators) {
  media_testing::write_bytes(root + "/a.jpg", "abc");
  Answer first = image("a.jpg");
  std::string etag = first.header("ETag"), modified = first.header("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(image("a.jpg", {}, {{http::field::if_none_match, etag}}).status, 304u);
  EXPECT_EQ(image("a.jpg", {}, {{http::field::if_modified_since, modified}}).status, 304u);
  // Another tag, or a date before the file was written, means the client's copy is not current, so
  // the file is sent again.
  EXPECT_EQ(image("a.jpg", {}, {{http::field::if_none_match, "\"other\""}}).status, 200u);
  EXPECT_EQ(image("a.jpg", {}, {{http::field::if_modified_since, "Thu, 01 Jan 1970 00:00:00 GMT"}}).status,
            200u);
  // A Range against an outdated copy sends the whole file.
  Answer stale = image("a.jpg", {}, {{http::field::range, "bytes=0-0"}, {http::field::if_range, "\"old\""}});
  EXPECT_EQ(stale.status, 200u);
  EXPECT_EQ(image("a.jpg", {}, {{http::field::range, "bytes=0-0"}, {http::field::if_range, etag}}).status,
            206u);
}

// 1000x500 in a 320x320 box is scaled by 0.32, giving 320x160 with the proportions kept.
TEST_F(EndpointsTest, ThumbnailFitsTheBoxAndRevalidates) {
  media_testing::write_bytes(root + "/wide.jpg", jpeg_file(solid(1000, 500, {0, 90, 200})));
  Answer a = thumb("wide.jpg");
  ASSERT_EQ(a.status, 200u);
  EXPECT_EQ(a.header("Content-Type"), "image/jpeg");
  Picture out = decode_jpeg(a.body);
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.height, 160);
  std::string etag = a.header("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(thumb("wide.jpg", {{http::field::if_none_match, etag}}).status, 304u);
  // The tag has to depend on the box as well as on the file: the picture is unchanged here, yet
  // the old thumbnail must no longer validate.
  config.thumbnail.width = 100;
  EXPECT_EQ(thumb("wide.jpg", {{http::field::if_none_match, etag}}).status, 200u);
}

// Others' decodes hold the whole shared budget: on a slow worker the thumbnail
// asks to be woken when room comes instead of waiting, and is made once it has
// come; a thumbnail whose wait was given up is the placeholder.
TEST_F(EndpointsTest, OnASlowWorkerAThumbnailWithoutRoomIsDeferredUntilRoomComes) {
  media_testing::write_bytes(root + "/wide.jpg", jpeg_file(solid(1000, 500, {0, 90, 200})));
  // This budget is shared by the whole process, so what the leases hold must be given back before
  // the test ends; their destructors do that. Taking it in two halves lets one be released while
  // the other stays held.
  media::DecodeBudget& shared = media::shared_decode_budget();
  auto first = std::make_unique<media::DecodeBudget::Lease>(shared);
  media::DecodeBudget::Lease second(shared);
  ASSERT_TRUE(first->hold(media::kSharedDecodeBytes / 2));
  ASSERT_TRUE(second.hold(media::kSharedDecodeBytes / 2));

  // False says that this attempt may not wait any more, so the handler must give a final answer
  // although the budget is still full.
  SlowTurn given_up_turn{false, {}};
  Answer given_up = call(&web::thumb, "0", "wide.jpg", {}, {}, &given_up_turn);
  EXPECT_FALSE(given_up_turn.defer) << "its wait was given up";
  EXPECT_EQ(given_up.header("Content-Type"), "image/jpeg");
  // Height tells the two pictures apart: the placeholder fills the box at 320, while the real
  // thumbnail of this picture is 160 high.
  EXPECT_EQ(decode_jpeg(given_up.body).height, 320) << "the box-sized placeholder";

  SlowTurn turn{true, {}};
  // The returned answer is ignored because a filled `defer` means that it isn't final.
  call(&web::thumb, "0", "wide.jpg", {}, {}, &turn);
  ASSERT_TRUE(turn.defer);
  std::optional<server::WaitEnd> woken;
  // Nothing may fire while both halves are held. Releasing the first must then call back before
  // reset returns, as the check right after it has no wait.
  turn.defer([&](server::WaitEnd end) { woken = end; });
  EXPECT_FALSE(woken);
  first.reset();
  EXPECT_EQ(woken, server::WaitEnd::ready);

  // A wake-up only invites another attempt; the thumbnail is made by this second call, in the half
  // that was freed.
  SlowTurn again{true, {}};
  Answer made = call(&web::thumb, "0", "wide.jpg", {}, {}, &again);
  EXPECT_FALSE(again.defer);
  EXPECT_EQ(decode_jpeg(made.body).height, 160);
}

// Each side falls back on its own, for zero and for a negative value alike.
TEST_F(EndpointsTest, BoxOfZeroOrBelowCountsAs320) {
  media_testing::write_bytes(root + "/big.png", png_file(solid(1000, 1000, {5, 5, 5})));
  config.thumbnail.width = 0;
  config.thumbnail.height = -4;
  Picture out = decode_jpeg(thumb("big.png").body);
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.height, 320);
}

// Three ways to the placeholder: an accepted extension with nothing to decode, an image type that
// gets no thumbnails, and a file that is no image. The default file is sent as it stands, which is
// why plain text can play the PNG here.
TEST_F(EndpointsTest, PlaceholderIsTheDefaultPngWhenPresent) {
  media_testing::write_bytes(resource_dir + "/static/default.png", "placeholder png");
  media_testing::write_bytes(root + "/broken.png", "");
  media_testing::write_bytes(root + "/photo.tif", "tiff");
  media_testing::write_bytes(root + "/notes.txt", "text");
  for (const char* name : {"broken.png", "photo.tif", "notes.txt"}) {
    Answer a = thumb(name);
    EXPECT_EQ(a.status, 200u) << name;
    EXPECT_EQ(a.header("Content-Type"), "image/png") << name;
    EXPECT_EQ(a.body, "placeholder png") << name;
  }
}

TEST_F(EndpointsTest, PlaceholderIsGeneratedWhenTheDefaultPngIsMissing) {
  media_testing::write_bytes(root + "/broken.webp", "not an image");
  media_testing::write_bytes(root + "/photo.heic", "heic");
  // A directory under the default's name exists but can't be sent, so the handler has to look for
  // a regular file and not merely for the name.
  std::filesystem::create_directories(resource_dir + "/static/default.png");  // not a regular file
  for (const char* name : {"broken.webp", "photo.heic"}) {
    Answer a = thumb(name);
    EXPECT_EQ(a.status, 200u) << name;
    EXPECT_EQ(a.header("Content-Type"), "image/jpeg") << name;
    Picture out = decode_jpeg(a.body);
    EXPECT_EQ(out.width, 320) << name;
    EXPECT_EQ(out.height, 320) << name;
    // The generated picture is near 235 in its first channel; the tolerance of 1 allows for JPEG's
    // lossy coding.
    EXPECT_NEAR(out.pixel(10, 10)[0], 235, 1) << name;
  }
}

// The path would be 403 if it were resolved, so the 401 shows that the login check comes first.
// The refusal is an envelope: HTTP status 200 with the code in the body.
TEST_F(EndpointsTest, GuardRefusesBeforeAnyFileIsTouched) {
  config.auth_enabled = true;
  for (auto handler : {&web::image, &web::thumb}) {
    Answer a = call(handler, "0", "../outside/x");
    EXPECT_EQ(a.status, 200u);
    EXPECT_NE(a.body.find("\"code\":401"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("未授权访问"), std::string::npos) << a.body;
  }
}

// Permissions do not bind root: a root run makes its calls as nobody instead.
class Unprivileged {
 public:
  // Must be created after the test has written its files and set their modes, since those steps
  // need the original user. The directory is opened up first so that the other user can still
  // reach the files inside.
  explicit Unprivileged(const std::string& dir) : active_(::geteuid() == 0) {
    if (!active_) return;
    std::filesystem::permissions(dir, std::filesystem::perms::all, std::filesystem::perm_options::add);
    if (::seteuid(kNobody) != 0) active_ = false;
  }
  // Only the effective user was changed, so the process may take root back. As a local of the test
  // this ends before the fixture, whose directory is then removed with the original rights.
  ~Unprivileged() {
    if (active_) (void)::seteuid(0);
  }

 private:
  static constexpr uid_t kNobody = 65534;
  bool active_;
};

// The same unreadable file is an error where its content was asked for, but only a missing preview
// for a thumbnail. No default.png exists in this test, so the placeholder is the generated JPEG.
TEST_F(EndpointsTest, UnreadableFileIsAFailureForImageAndAPlaceholderForThumb) {
  media_testing::write_bytes(root + "/locked.jpg", jpeg_file(solid(50, 50, {1, 1, 1})));
  std::filesystem::permissions(root + "/locked.jpg", std::filesystem::perms::none);
  Unprivileged as_nobody(dir.path());
  Answer a = image("locked.jpg");
  EXPECT_NE(a.body.find("\"code\":500"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("图片访问失败: "), std::string::npos) << a.body;
  Answer t = thumb("locked.jpg");
  EXPECT_EQ(t.status, 200u);
  EXPECT_EQ(t.header("Content-Type"), "image/jpeg");
}

// Unlike a missing default.png, one that is present but can't be opened isn't replaced by the
// generated picture. The .tif gets no thumbnail, so the request goes to the placeholder and fails
// there.
TEST_F(EndpointsTest, FailingPlaceholderIsAnEnvelope500) {
  std::string placeholder = resource_dir + "/static/default.png";
  media_testing::write_bytes(placeholder, "png");
  std::filesystem::permissions(placeholder, std::filesystem::perms::none);
  media_testing::write_bytes(root + "/a.tif", "x");
  Unprivileged as_nobody(dir.path());
  Answer a = thumb("a.tif");
  EXPECT_NE(a.body.find("\"code\":500"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("缩略图生成失败: "), std::string::npos) << a.body;
}

}  // namespace
}  // namespace ql::web
