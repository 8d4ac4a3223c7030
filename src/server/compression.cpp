#include "server/compression.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/open_file.h"
#include "util/text.h"

namespace ql::server {
namespace {

// Below this the gzip frame and the work outweigh the bytes saved.
constexpr std::uint64_t kMinCompressedBytes = 1024;
// Compressed whole in memory, so bounded per request; the front end's files and
// a search page are far smaller, larger answers go as they are.
constexpr std::uint64_t kMaxCompressedBytes = 4 * 1024 * 1024;
// zlib's default: most of the best level's gain for a fraction of its time.
constexpr int kGzipLevel = 6;
// Window bits above 15 ask zlib for the gzip wrapper rather than the zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kZlibMemoryLevel = 8;  // zlib's default: 256 KB per stream

constexpr std::array<std::string_view, 4> kCompressedTypes{"text/html", "text/css", "text/javascript",
                                                           "application/json"};

// "0", "0.", "0.0" ... "0.000": the coding is refused.
bool is_zero_qvalue(std::string_view value) {
  if (value.empty() || value.front() != '0') return false;
  value.remove_prefix(1);
  if (value.empty()) return true;
  if (value.front() != '.') return false;
  return value.find_first_not_of('0', 1) == std::string_view::npos;
}

// Whether a list member "coding;q=..." (parameters in any order) carries a q of zero.
bool refused(std::string_view parameters) {
  while (!parameters.empty()) {
    std::size_t semicolon = parameters.find(';');
    std::string_view parameter = trim_view(parameters.substr(0, semicolon));
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=')
      return is_zero_qvalue(trim_view(parameter.substr(2)));
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return false;
}

std::optional<std::string> gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kZlibMemoryLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return std::nullopt;
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// The whole file, read at its offsets: a file sent as it is goes from offset 0
// again, whatever was read here.
std::optional<std::string> file_text(FileResponse& res) {
  std::string text(res.body().size(), '\0');
  std::optional<std::size_t> got = read_at(res.body().file().native_handle(), 0, text.data(), text.size());
  if (!got || *got != text.size()) return std::nullopt;
  return text;
}

std::optional<std::string> gzip_body(StringResponse& res) { return gzip(res.body()); }

std::optional<std::string> gzip_body(FileResponse& res) {
  std::optional<std::string> text = file_text(res);
  return text ? gzip(*text) : std::nullopt;
}

template <class Body>
bool worth_compressing(const http::response<Body>& res) {
  if (res.result() == http::status::partial_content || res.count(http::field::content_encoding) ||
      res.count(http::field::content_range))
    return false;
  std::uint64_t size = res.body().size();
  return size >= kMinCompressedBytes && size <= kMaxCompressedBytes;
}

void add_vary(http::fields& fields) {
  auto vary = fields.find(http::field::vary);
  if (vary == fields.end()) return fields.set(http::field::vary, "Accept-Encoding");
  fields.set(http::field::vary, std::string(vary->value()) + ", Accept-Encoding");
}

template <class Body>
std::optional<StringResponse> compressed(http::response<Body>& res, const Request& request) {
  if (!may_compress(res[http::field::content_type])) return std::nullopt;
  add_vary(res.base());
  if (!worth_compressing(res) || !accepts_gzip(request[http::field::accept_encoding])) return std::nullopt;
  std::optional<std::string> packed = gzip_body(res);
  if (!packed) return std::nullopt;  // sent as it is
  StringResponse out{std::move(res.base())};
  out.body() = std::move(*packed);
  out.set(http::field::content_encoding, "gzip");
  // A strong tag promises these very bytes; the browser's weak comparison still matches it.
  std::string etag(out[http::field::etag]);
  if (!etag.empty() && !etag.starts_with("W/")) out.set(http::field::etag, "W/" + etag);
  out.prepare_payload();
  return out;
}

}  // namespace

bool may_compress(std::string_view content_type) {
  std::string type = ascii_lower(trim_view(content_type.substr(0, content_type.find(';'))));
  for (std::string_view compressed_type : kCompressedTypes)
    if (type == compressed_type) return true;
  return false;
}

bool accepts_gzip(std::string_view accept_encoding) {
  std::optional<bool> named;  // what the list says of gzip by name
  bool any = false;           // what it says through "*"
  while (!accept_encoding.empty()) {
    std::size_t comma = accept_encoding.find(',');
    std::string_view member = accept_encoding.substr(0, comma);
    std::size_t semicolon = member.find(';');
    std::string coding = ascii_lower(trim_view(member.substr(0, semicolon)));
    bool accepted = semicolon == std::string_view::npos || !refused(member.substr(semicolon + 1));
    if (coding == "gzip" || coding == "x-gzip") named = named.value_or(false) || accepted;
    if (coding == "*") any = accepted;
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  return named.value_or(any);
}

std::optional<StringResponse> compress_answer(StringResponse& res, const Request& request) {
  return compressed(res, request);
}

std::optional<StringResponse> compress_answer(FileResponse& res, const Request& request) {
  return compressed(res, request);
}

}  // namespace ql::server
