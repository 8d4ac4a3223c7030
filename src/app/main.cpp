#include <cstdlib>

#include "app/startup.h"

int main(int argc, char** argv) {
  int status = ql::run_startup(argc, argv);
  // Watcher threads may still be running: end at once rather than run static
  // destructors underneath them. Console lines are written unbuffered, so none is lost.
  std::_Exit(status);
}
