#pragma once
#include <memory>
#include <string>
#include <vector>

#include "web/service.h"

namespace ql {

// Builds the service: the HTTP application and its session key first, then the
// configuration, the filled index, the watchers and the routes.
std::unique_ptr<web::Service> create_app(const std::vector<std::string>& cli_args);

}  // namespace ql
