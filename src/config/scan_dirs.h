#pragma once
#include <string>
#include <vector>

namespace ql {

// The configured scan directories as real paths of existing directories, first
// occurrence kept; the current directory when none is configured. Throws
// std::runtime_error naming every configured entry that is not a directory.
std::vector<std::string> normalise_scan_dirs(const std::vector<std::string>& configured);

}  // namespace ql
