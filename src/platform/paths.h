#pragma once
// Path services of the operating system, wrapped once.
#include <optional>
#include <string>

namespace ql {

// Absolute path with `.` and `..` removed and every symbolic link resolved.
// Components that do not exist are appended as written (after lexical
// normalisation), so the path of a deleted file still resolves. Never throws.
std::string real_path(const std::string& path);

// Replaces a leading ~ or ~user by that home directory; unchanged when it cannot.
std::string expand_user(const std::string& path);

std::string current_dir();
// The directory holding the running executable (the run directory).
std::string executable_dir();

bool is_directory(const std::string& path);  // links followed
bool is_regular_file(const std::string& path);  // links followed

// The last component of a path ("" for "/").
std::string base_name(const std::string& path);
// Everything before the last component, without the trailing separator ("/" for "/x").
std::string parent_path(const std::string& path);

}  // namespace ql
