// The command-line tokens: any bytes (argv need not be UTF-8), NUL between tokens.
#include "config/config_sources.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> tokens = ql::fuzz::split(ql::fuzz::as_text(data, size), '\0');
  ql::PartialConfig config = ql::parse_cli_args(tokens);
  if (config.scan_dirs)
    for (const std::string& dir : *config.scan_dirs) ql::fuzz::check(!dir.empty(), "no empty scan directory");
  if (config.weights) ql::fuzz::check(!config.weights->empty(), "weights are set only with a pair");
  return 0;
}
