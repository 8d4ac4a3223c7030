#pragma once
// The service's route table.
#include <vector>

#include "web/router.h"

namespace ql::web {

// Every route in the order of matching: the static files first, then the page,
// the API and the files of the library.
std::vector<Route> service_routes();

}  // namespace ql::web
