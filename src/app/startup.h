#pragma once
// The start-up sequence: the service, the configuration, the filled index, the
// watchers and the routes, then the port and serving.
#include <memory>
#include <string>
#include <vector>

#include "watch/watchers.h"
#include "web/service.h"

namespace ql {

// What start-up builds and keeps for the life of the process.
struct App {
  std::unique_ptr<web::Service> service;
  // Declared after the service, which owns the index: they end before it.
  watch::Watchers watchers;
};

// Builds the service: the HTTP application and its session key first, then the
// configuration, the filled index, the watchers and the routes.
std::unique_ptr<App> create_app(const std::vector<std::string>& cli_args);

// Registers every route after the static one, in the order of the route table.
// The table sits here, above both web/ and media/, whose handlers it names.
void register_routes(web::Service& service);

// Runs the start-up sequence and then serves; returns the process exit status.
int run_startup(int argc, char** argv);

}  // namespace ql
