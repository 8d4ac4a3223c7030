#pragma once
// Reading whole UTF-8 text files.
#include <optional>
#include <string>

namespace ql {

// The file's bytes, checked to be valid UTF-8 (a byte-order mark is kept).
// Nothing when nothing exists at the path; throws std::runtime_error when the
// file exists but cannot be opened or read, or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path);

}  // namespace ql
