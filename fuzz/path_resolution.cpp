// /image and /thumb path resolution (the real path, containment, then one open
// checked as opened) over a small tree with links inside, outside and in loops. The input is
// "root index NUL rest of path", or the rest of path alone for root 0.
#include <limits.h>
#include <stdlib.h>

#include <charconv>

#include "fuzz_support.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "web/image_endpoints.h"

namespace {

struct Tree {
  Tree() {
    tree.file("root/a.jpg");
    tree.file("root/sub/b.png");
    tree.file("root/sub/deeper/c.gif");
    tree.file("root-sibling/secret.jpg");
    tree.file("other/d.webp");
    tree.link("root/inside", "sub/b.png");
    tree.link("root/outside", "../root-sibling/secret.jpg");
    tree.link("root/up", "..");
    tree.link("root/loop1", "loop2");
    tree.link("root/loop2", "loop1");
    tree.link("root/dangling", "nowhere/x.jpg");
    scan_dirs = {ql::real_path(tree.path() + "/root"), ql::real_path(tree.path() + "/other")};
  }
  ql::fuzz::TempTree tree;
  std::vector<std::string> scan_dirs;
};

// The kernel's answer, to hold our own against: the real path of an existing file.
std::optional<std::string> libc_real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The scan directory a root index names, as the router's digits are read.
std::optional<std::string> root_of(const std::vector<std::string>& scan_dirs, const std::string& digits) {
  size_t index = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size() || index >= scan_dirs.size())
    return std::nullopt;
  return scan_dirs[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ql::OpenRefusal;
  using ql::fuzz::check;
  static Tree tree;
  std::string_view input = ql::fuzz::as_text(data, size);
  size_t nul = input.find('\0');
  std::string root_idx = nul == std::string_view::npos ? "0" : std::string(input.substr(0, nul));
  std::string relp(nul == std::string_view::npos ? input : input.substr(nul + 1));

  ql::FileBelowRoot opened = ql::web::open_target(tree.scan_dirs, root_idx, relp);
  std::optional<std::string> root = root_of(tree.scan_dirs, root_idx);
  if (!root) check(opened.refusal == OpenRefusal::not_found, "a root index past the scan directories is 404");
  if (opened.refusal == OpenRefusal::none) {
    check(root && opened.real_path.starts_with(*root + "/"), "a file that is served lies below its root");
    check(libc_real_path(opened.real_path) == opened.real_path, "a file that is served has its real path");
    check(ql::is_regular_file(opened.real_path), "a file that is served is a regular file");
    check(static_cast<bool>(opened.file), "a file that is served is open");
  }
  if (!root || relp.find('\0') != std::string::npos) return 0;
  // Where the kernel resolves the path to a regular file below the root, it is served.
  std::string joined = relp.starts_with('/') ? relp : *root + "/" + relp;
  auto real = libc_real_path(joined);
  if (real && real->starts_with(*root + "/") && ql::is_regular_file(*real)) {
    check(opened.refusal == OpenRefusal::none, "a file the kernel finds below the root is served");
    check(opened.real_path == *real, "and under the kernel's real path");
  }
  return 0;
}
