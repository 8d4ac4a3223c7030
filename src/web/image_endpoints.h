#pragma once
// GET /image/{root_idx}/{relp} and GET /thumb/{root_idx}/{relp} (both guarded):
// the URL segments turned back into an open file below a scan directory, then
// the file itself or its thumbnail.
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_file.h"
#include "web/request_context.h"

namespace ql::web {

// ctx.captures holds {root_idx} (decimal digits) and {relp} (decoded once).
Response image(RequestContext& ctx);
Response thumb(RequestContext& ctx);

// `root_idx` is the digits of the route, `relp` the rest of the path as the HTTP
// layer decoded it (no further decoding: a literal "%41" in a name stays as is).
// Refusals come in a fixed order: a root index past the scan directories
// (not_found), a real path outside the root (outside_root, whether or not it
// exists), then anything but a regular file (not_found).
FileBelowRoot open_target(const std::vector<std::string>& scan_dirs, const std::string& root_idx,
                          const std::string& relp);

// The extensions that get a real thumbnail; every other file gets the placeholder.
bool has_thumbnail_extension(std::string_view path);

}  // namespace ql::web
