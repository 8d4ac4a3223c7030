#pragma once
// File-name extensions and the content types derived from them.
#include <string>
#include <string_view>

namespace ql::media {

// The part of the last path component after its last dot, lower-cased; empty
// when the component has no dot other than leading dots (".bashrc" -> "").
std::string file_extension(std::string_view path);

// Content type for a file name by its extension; application/octet-stream when unknown.
std::string_view content_type_for(std::string_view path);

// The extensions that get a real thumbnail; every other file gets the placeholder.
bool has_thumbnail_extension(std::string_view path);

}  // namespace ql::media
