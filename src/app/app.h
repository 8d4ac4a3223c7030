#pragma once
// What start-up builds and keeps for the life of the process: the
// configuration, the filled index, the watchers that keep it current, and the
// service that answers from it.
#include <cstdint>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "watch/watchers.h"
#include "web/service.h"

namespace ql {

class App {
 public:
  // Stages 1 to 4 of start-up: the session key is drawn, the configuration
  // loaded, the service built around the index (it answers nothing before
  // serving starts), the index filled by the initial scan and the watchers
  // started (a failure there is printed and start-up goes on). Throws what a
  // stage throws.
  explicit App(const std::vector<std::string>& cli_args);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }
  web::Service& service() { return service_; }
  // Descriptors the index's watching keeps open, which the server leaves it.
  std::uint64_t descriptors_held() const;

 private:
  App(const web::SessionKey& session_key, const std::vector<std::string>& cli_args);

  // Declared in the order they depend on each other, so that destroying an App
  // (tests do; the program never does: it ends by exiting or by a signal) ends
  // the service first, then the watchers, which call into the index, then the
  // index, and the configuration that all of them read last.
  const AppConfig config_;
  FileIndexer index_;
  watch::Watchers watchers_;
  web::Service service_;
};

}  // namespace ql
