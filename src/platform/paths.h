#pragma once
// Path texts and their resolution, wrapped once: every part of the program that
// joins, compares or resolves a path does it here, so the same question gets the
// same answer everywhere.
#include <string>
#include <string_view>

namespace ql {

// "dir/name" without doubling the separator after "/"; an absolute `name`
// stands alone, as a path join does.
std::string join_path(std::string_view dir, std::string_view name);
// The same into `out`, whose capacity a caller joining many paths reuses.
void join_path_into(std::string& out, std::string_view dir, std::string_view name);

// True when `path` equals `root` or lies below it: the root followed by the
// separator. A root that ends with the separator ("/") holds every absolute path.
bool path_within(std::string_view path, std::string_view root);

// The real path: absolute, every existing component resolved with its links,
// `..` applied to what is resolved so far, and only a tail that does not exist
// kept as written (so the key of a deleted file still resolves). A link loop
// stays as written. Never throws.
std::string real_path(const std::string& path);

// Replaces a leading ~ or ~user by that home directory; unchanged when it cannot.
std::string expand_user(const std::string& path);

std::string current_dir();
// The directory holding the running executable (the run directory).
std::string executable_dir();

// The last component of a path ("" for "/").
std::string base_name(const std::string& path);
// The part of the last path component after its last dot, lower-cased; empty
// when the component has no dot other than leading dots (".bashrc" -> "").
std::string file_extension(std::string_view path);
// Everything before the last component, without the trailing separator ("/" for "/x").
std::string parent_path(const std::string& path);

}  // namespace ql
