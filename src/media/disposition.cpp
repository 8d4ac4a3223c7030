#include "media/disposition.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

namespace ql::media {
namespace {

// RFC 5987 attr-char: letters, digits and a few marks go as they are.
constexpr boost::urls::grammar::lut_chars kAttrChars =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "!#$&+-.^_`|~";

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

std::string rfc5987_encode(std::string_view name) { return boost::urls::encode(name, kAttrChars); }

}  // namespace

std::string attachment_disposition(std::string_view filename) {
  return "attachment; filename=\"" + ascii_fallback(filename) + "\"; filename*=UTF-8''" +
         rfc5987_encode(filename);
}

}  // namespace ql::media
