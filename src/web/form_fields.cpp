/*
 * Finds one named field in the form a request body carries and returns its first value. The
 * Content-Type picks the path: a urlencoded body is parsed by Boost.URL, a multipart body is cut
 * at its boundary by hand, and other types give nothing. The same parameter reader serves the
 * boundary in the request's header and the name in a part's header. A missing field and a
 * malformed body can both end as nullopt, so callers cannot tell them apart.
 */
#include "web/form_fields.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include "util/text.h"

namespace ql::web {

namespace {

// The value of a `key=value` or `key="value"` parameter of a header value such as
// Content-Type or Content-Disposition.
std::optional<std::string> header_parameter(std::string_view header, std::string_view key) {
  // What stands before the first ';' is the main value, not a parameter: `form-data; name="user"`
  // gives user for the key name.
  size_t pos = header.find(';');
  while (pos != std::string_view::npos) {
    size_t next = header.find(';', pos + 1);
    std::string_view part =
        trim_blanks(header.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    size_t eq = part.find('=');
    // Only the header's side is lowered, so `key` must be passed in lower case.
    if (eq != std::string_view::npos && ascii_lower(trim_blanks(part.substr(0, eq))) == key) {
      std::string_view value = trim_blanks(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    pos = next;
  }
  return std::nullopt;
}

// The name of a multipart part from its headers.
std::optional<std::string> part_name(std::string_view headers) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        ascii_lower(trim_blanks(line.substr(0, colon))) == "content-disposition")
      return header_parameter(line.substr(colon + 1), "name");
    pos = end + 2;
  }
  return std::nullopt;
}

std::optional<std::string> first_urlencoded_value(std::string_view body, std::string_view name) {
  // params_view throws on a malformed query, so the check has to come first.
  if (!boost::urls::parse_query(body)) return std::nullopt;
  // The first option decodes '+' as a space, as form encoding needs.
  for (const auto& param : boost::urls::params_view(body, boost::urls::encoding_opts{true, false, false}))
    if (param.key == name) return param.value;
  return std::nullopt;
}

std::optional<std::string> first_multipart_value(std::string_view body, std::string_view boundary,
                                                 std::string_view name) {
  const std::string delimiter = "--" + std::string(boundary);
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    size_t headers_begin = body.find("\r\n", pos + delimiter.size());
    if (headers_begin == std::string_view::npos) return std::nullopt;
    headers_begin += 2;
    size_t headers_end = body.find("\r\n\r\n", headers_begin);
    if (headers_end == std::string_view::npos) return std::nullopt;
    // The CRLF before a delimiter belongs to the delimiter, not to the value. Searching right
    // after the blank line also finds the end of an empty value.
    size_t next = body.find("\r\n" + delimiter, headers_end + 4);
    if (next == std::string_view::npos) return std::nullopt;
    if (part_name(body.substr(headers_begin, headers_end - headers_begin)) == name)
      return std::string(body.substr(headers_end + 4, next - headers_end - 4));
    // Skips only the CRLF, so pos stands on a delimiter again.
    pos = next + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_form_value(const Request& request, std::string_view name) {
  std::string_view content_type = request[http::field::content_type];
  std::string media_type = ascii_lower(trim_blanks(content_type.substr(0, content_type.find(';'))));
  if (media_type == "application/x-www-form-urlencoded") return first_urlencoded_value(request.body(), name);
  if (media_type != "multipart/form-data") return std::nullopt;
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return first_multipart_value(request.body(), *boundary, name);
}

}  // namespace ql::web
