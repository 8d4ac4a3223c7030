#pragma once
// Turns /image and /thumb URL segments back into a file below a scan directory.
#include <string>
#include <vector>

namespace ql::media {

enum class Refusal { none, not_found, forbidden };

struct TargetResolution {
  std::string target;  // real path of the file, when accepted
  Refusal refusal = Refusal::none;
};

// `root_idx` is the digits of the route, `relp` the rest of the path as the HTTP
// layer decoded it (no further decoding: a literal "%41" in a name stays as is).
// Checks run in a fixed order: root index (404), containment of the real path
// (403), then an existing regular file (404).
TargetResolution resolve_target(const std::vector<std::string>& scan_dirs, const std::string& root_idx,
                                const std::string& relp);

// True when `path` equals `root` or lies below it; a root of "/" holds everything absolute.
bool is_within_root(const std::string& path, const std::string& root);

}  // namespace ql::media
