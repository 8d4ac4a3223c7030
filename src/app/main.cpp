#include "app/startup.h"

int main(int argc, char** argv) { return ql::run_startup(argc, argv); }
