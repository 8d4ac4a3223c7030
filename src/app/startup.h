#pragma once
// The start-up sequence: the service, the configuration, the filled index, the
// watchers and the routes, then the port and serving.
#include "web/service.h"

namespace ql {

// Registers every route after the static one, in the order of the route table.
// The table sits here, above both web/ and media/, whose handlers it names.
void register_routes(web::Service& service);

// Runs the start-up sequence and then serves; returns the process exit status.
int run_startup(int argc, char** argv);

}  // namespace ql
