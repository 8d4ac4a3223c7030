#pragma once
#include "web/service.h"

namespace ql {

// Registers every route after the static one, in the order of the route table.
void register_routes(web::Service& service);

}  // namespace ql
