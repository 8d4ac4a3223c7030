// The config.ini reader, on any text that the file reader lets through (valid UTF-8).
#include "config/config_sources.h"
#include "config/load_config.h"
#include "fuzz_support.h"
#include "util/text.h"

namespace {

// Each promise applies only to a field that is set; an absent one passes. It runs on the parsed
// configuration and again on the merged one.
void check_partial(const ql::PartialConfig& config) {
  using ql::fuzz::check;
  if (config.scan_dirs)
    for (const std::string& dir : *config.scan_dirs) check(!dir.empty(), "no empty scan directory");
  if (config.image_formats)
    for (const std::string& format : *config.image_formats) check(!format.empty(), "no empty format");
  if (config.weights) check(!config.weights->empty(), "weights are set only with a pair");
  if (config.allowed_hosts)
    for (const std::string& name : *config.allowed_hosts)
      check(!name.empty() && name.find(':') == std::string::npos && ql::ascii_lower(name) == name,
            "an allowed host is a lower-case name without a port");
  if (config.thumbnail) {
    const ql::PartialThumbnail& t = *config.thumbnail;
    check(t.enabled || t.width || t.height, "a thumbnail record holds an entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = ql::fuzz::as_text(data, size);
  // Returning -1 tells libFuzzer to keep the input out of its corpus, so mutations stay on text
  // that reaches the parser.
  if (!ql::is_valid_utf8(text)) return -1;  // the reader refuses such a file before parsing
  ql::PartialConfig config = ql::parse_ini_text(text);
  check_partial(config);
  // Laying the parsed values over a fresh configuration must not break the promises they held
  // before, such as by setting an empty list.
  ql::PartialConfig merged;
  ql::overlay(merged, config);
  check_partial(merged);
  return 0;
}
