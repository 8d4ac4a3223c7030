#include "app/startup.h"

namespace ql {
int run_startup(int, char**) { return 0; }
}  // namespace ql
