#pragma once
// Turns /image and /thumb URL segments back into an open file below a scan directory.
#include <string>
#include <vector>

#include "platform/open_file.h"

namespace ql::media {

// `root_idx` is the digits of the route, `relp` the rest of the path as the HTTP
// layer decoded it (no further decoding: a literal "%41" in a name stays as is).
// Refusals come in a fixed order: a root index past the scan directories
// (not_found), a real path outside the root (outside_root, whether or not it
// exists), then anything but a regular file (not_found).
FileBelowRoot open_target(const std::vector<std::string>& scan_dirs, const std::string& root_idx,
                          const std::string& relp);

}  // namespace ql::media
