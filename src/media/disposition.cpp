#include "media/disposition.h"

namespace ql::media {
namespace {

// RFC 5987 attr-char: letters, digits and a few marks go as they are.
bool is_attr_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string ascii_fallback(std::string_view name) {
  std::string out;
  bool in_foreign_run = false;
  for (unsigned char c : name) {
    bool printable = c >= 0x20 && c < 0x7f;
    if (printable) {
      in_foreign_run = false;
      if (c != '"' && c != '\\') out.push_back(static_cast<char>(c));
      continue;
    }
    // One `_` per run of non-ASCII bytes keeps "照片.jpg" readable as "_.jpg".
    if (!in_foreign_run) out.push_back('_');
    in_foreign_run = true;
  }
  return out;
}

std::string rfc5987_encode(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (is_attr_char(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace

std::string attachment_disposition(std::string_view filename) {
  return "attachment; filename=\"" + ascii_fallback(filename) + "\"; filename*=UTF-8''" +
         rfc5987_encode(filename);
}

}  // namespace ql::media
