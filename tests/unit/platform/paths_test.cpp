// Path texts, real paths and files opened inside a root, on a small real tree
// with links inside, outside, dangling, looping, absolute and relative, and a
// sibling whose name begins with the root's.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/open_file.h"
#include "support/temp_dir.h"

namespace ql {
namespace {

// The comparison is on text and ends at a component boundary, so "/ab" is not below "/a". The root
// "/" already ends in a separator and must still match everything absolute, while an empty root
// holds nothing. Case counts.
TEST(PathWithin, MatchesTheRootItselfAndWhatIsBelowIt) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  } cases[] = {
      {"/a", "/a", true},         {"/a/b.jpg", "/a", true},      {"/ab/c.jpg", "/a", false},
      {"/lib2/x", "/lib", false}, {"/libsecret", "/lib", false}, {"/lib/", "/lib", true},
      {"/b.jpg", "/", true},      {"/a/b/c", "/", true},         {"/", "/", true},
      {"/a", "/a/b", false},      {"/A/b", "/a", false},         {"/a/b", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

// Dots in a directory name do not count, and leading dots belong to the name: "..both" has no
// extension, but ".hidden.png" does.
TEST(FileExtension, LowerCasedAfterTheLastDotIgnoringLeadingDots) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a/b/photo.JPG", "jpg"}, {"/a/b/archive.tar.GZ", "gz"}, {"/a/.hidden", ""},
      {"/a/..both", ""},         {"/a/.hidden.png", "png"},     {"/a/noext", ""},
      {"/a.d/noext", ""},        {"/a/trailing.", ""},          {"PIC.WebP", "webp"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
}

// The ".." in "b/../c" is left alone. If b is a link, the text "/a/c" could name a different file.
TEST(JoinPath, AddsOneSeparatorAndLetsAnAbsoluteNameStandAlone) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/", "b", "/b"}, {"/a/", "b", "/a/b"},
      {"/a", "/b", "/b"},  {"", "b", "b"},   {"/a", "b/../c", "/a/b/../c"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

// The root handed to the functions is lib, one level below the temporary directory, so its
// siblings outside and lib2 are real places to escape to. The files differ in length, which lets a
// test tell from the byte count which one it has read.
class LinkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("lib/a.jpg", 3);
    tree.file("lib/sub/deeper/d.jpg", 1);
    tree.file("outside/s.jpg", 5);
    tree.file("lib2/secret.txt", 6);
    tree.link("a.jpg", "lib/in.jpg");                              // relative, inside
    tree.link(tree.path("lib/a.jpg"), "lib/abs_in.jpg");           // absolute, inside
    tree.link(tree.path("outside/s.jpg"), "lib/out.jpg");          // absolute, outside
    tree.link("../outside/s.jpg", "lib/rel_out.jpg");              // relative, outside
    tree.link(tree.path("outside/gone.jpg"), "lib/dangling.jpg");  // dangling, outside
    tree.link("gone.jpg", "lib/dangling_in.jpg");                  // dangling, inside
    tree.link("loop", "lib/loop");
    tree.link("/", "lib/ext");
    tree.link("sub", "lib/dirlink");
    tree.link("sub/deeper", "lib/rel");
    tree.link("../lib2", "lib/sibling");
    ASSERT_EQ(::mkfifo(tree.path("lib/pipe.jpg").c_str(), 0600), 0);
    root = tree.path("lib");
  }

  testing::TempDir tree;
  std::string root;
};

// Components that do not exist are kept as text, and a ".." after one simply removes it:
// lib/missing/x/../../../lib2 steps back over x, missing and lib and ends at lib2. A link that
// leads to itself is returned as it stands.
TEST_F(LinkTree, RealPathResolvesEveryExistingComponent) {
  struct Case {
    std::string path;
    std::string real;
  } cases[] = {
      {"lib/a.jpg", "lib/a.jpg"},
      {"lib/./sub//deeper/d.jpg", "lib/sub/deeper/d.jpg"},
      {"lib/missing/../a.jpg", "lib/a.jpg"},
      {"lib/missing/../in.jpg", "lib/a.jpg"},
      {"lib/missing/../out.jpg", "outside/s.jpg"},
      {"lib/a.jpg/../out.jpg", "outside/s.jpg"},  // a file used as a directory
      {"lib/x/../rel_out.jpg", "outside/s.jpg"},
      {"lib/abs_in.jpg", "lib/a.jpg"},
      {"lib/dangling.jpg", "outside/gone.jpg"},
      {"lib/dangling_in.jpg", "lib/gone.jpg"},
      {"lib/loop", "lib/loop"},
      {"lib/dirlink/deeper/d.jpg", "lib/sub/deeper/d.jpg"},
      {"lib/rel/..", "lib/sub"},  // `..` after a link applies to the link's target
      {"lib/sibling/secret.txt", "lib2/secret.txt"},
      {"lib/missing/x/../../../lib2", "lib2"},
      {"lib/nothere/tail.jpg", "lib/nothere/tail.jpg"},
  };
  // The expected side is not resolved, so these comparisons hold only while the temporary
  // directory's own path contains no links.
  for (const Case& c : cases) EXPECT_EQ(real_path(tree.path(c.path)), tree.path(c.real)) << c.path;
  // The link ext leads to "/", so these two results lie outside the tree and are compared as
  // absolute paths. Going up from "/" stays at "/".
  EXPECT_EQ(real_path(tree.path("lib/nothere/../ext/etc")), "/etc");
  EXPECT_EQ(real_path(tree.path("lib/ext/../..")), "/");
}

// Leaving the root is reported as outside_root even when the target does not exist, as with
// dangling.jpg; not_found is for names that stay inside but lead to no regular file.
TEST_F(LinkTree, OpenBelowServesOnlyRegularFilesInsideTheRoot) {
  struct Case {
    // A std::string rather than a C string, so that one case can carry a zero byte: cut at that
    // byte, the name would be the existing a.jpg.
    std::string relative;
    OpenRefusal refusal;
    std::string real;  // when accepted, relative to the tree
  } cases[] = {
      {"a.jpg", OpenRefusal::none, "lib/a.jpg"},
      {"in.jpg", OpenRefusal::none, "lib/a.jpg"},
      {"abs_in.jpg", OpenRefusal::none, "lib/a.jpg"},
      {"missing/../in.jpg", OpenRefusal::none, "lib/a.jpg"},
      {"dirlink/deeper/d.jpg", OpenRefusal::none, "lib/sub/deeper/d.jpg"},
      {"", OpenRefusal::not_found, ""},
      {"sub", OpenRefusal::not_found, ""},
      {"missing.jpg", OpenRefusal::not_found, ""},
      {"dangling_in.jpg", OpenRefusal::not_found, ""},
      {"loop", OpenRefusal::not_found, ""},
      {"pipe.jpg", OpenRefusal::not_found, ""},  // never opened for reading, so never blocks
      {std::string("a.jpg\0.txt", 10), OpenRefusal::not_found, ""},
      {"out.jpg", OpenRefusal::outside_root, ""},
      {"rel_out.jpg", OpenRefusal::outside_root, ""},
      {"dangling.jpg", OpenRefusal::outside_root, ""},
      {"../outside/missing.jpg", OpenRefusal::outside_root, ""},
      {"nothere/../ext/etc/passwd", OpenRefusal::outside_root, ""},
      {"x/../out.jpg", OpenRefusal::outside_root, ""},
      {"a.jpg/../out.jpg", OpenRefusal::outside_root, ""},
      {"../lib2/secret.txt", OpenRefusal::outside_root, ""},
      {"sibling/secret.txt", OpenRefusal::outside_root, ""},
      {"/etc/passwd", OpenRefusal::outside_root, ""},
  };
  for (const Case& c : cases) {
    FileBelowRoot opened = open_below(root, c.relative);
    EXPECT_EQ(opened.refusal, c.refusal) << c.relative;
    if (c.refusal != OpenRefusal::none) {
      EXPECT_FALSE(opened.file) << c.relative;
      continue;
    }
    EXPECT_EQ(opened.real_path, tree.path(c.real)) << c.relative;
    ASSERT_TRUE(opened.file) << c.relative;
    char buffer[100];
    // The buffer is larger than any file in the tree, so one read from offset 0 returns the whole
    // file and its count must equal the size in the returned status.
    EXPECT_EQ(read_at(opened.file.fd(), 0, buffer, sizeof buffer),
              static_cast<std::size_t>(opened.status.size))
        << c.relative;
  }
}

TEST_F(LinkTree, OpenBelowChecksTheOpenedFileNotTheName) {
  // After the open, the name may be made to point anywhere: the descriptor
  // still reads the file that was checked.
  FileBelowRoot opened = open_below(root, "in.jpg");
  ASSERT_EQ(opened.refusal, OpenRefusal::none);
  ASSERT_EQ(::unlink(tree.path("lib/in.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(tree.path("outside/s.jpg").c_str(), tree.path("lib/in.jpg").c_str()), 0);
  char buffer[100];
  // The checked file has 3 bytes and the one outside has 5, so the count shows which file the
  // descriptor reads.
  ASSERT_EQ(read_at(opened.file.fd(), 0, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), std::string(3, 'x'));
  // A new call resolves the name afresh and meets the new link.
  EXPECT_EQ(open_below(root, "in.jpg").refusal, OpenRefusal::outside_root);
}

TEST_F(LinkTree, ADirectorySwappedForALinkBetweenResolvingAndOpeningIsRefused) {
  // The path is resolved while `swapped` is a directory inside the root; before
  // the open it becomes a link to a directory outside holding a file of that name.
  tree.make_dir("lib/swapped");
  tree.write_file("lib/swapped/s.jpg", "in");
  // The callback runs after the path has been resolved and before the file is opened. Since
  // outside also holds an s.jpg, an open that followed the new link would succeed and hand out the
  // wrong file.
  FileBelowRoot opened = TEST_open_below(root, "swapped/s.jpg", [&] {
    ASSERT_EQ(::rename(tree.path("lib/swapped").c_str(), tree.path("lib/was-swapped").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("outside").c_str(), tree.path("lib/swapped").c_str()), 0);
  });
  EXPECT_EQ(opened.refusal, OpenRefusal::outside_root);
  EXPECT_FALSE(opened.file);
}

TEST_F(LinkTree, RootOfTheFileSystemHoldsEveryAbsolutePath) {
  // Dropping the leading slash turns the absolute path into one relative to "/".
  FileBelowRoot opened = open_below("/", tree.path("lib/a.jpg").substr(1));
  EXPECT_EQ(opened.refusal, OpenRefusal::none);
  EXPECT_EQ(opened.real_path, tree.path("lib/a.jpg"));
}

}  // namespace
}  // namespace ql
