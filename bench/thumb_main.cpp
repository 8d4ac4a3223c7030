// The thumbnailer in process, one request per line, for bench/run to time
// beside Pillow. Reads "SOURCE<TAB>OUTPUT" lines on standard input, writes each
// thumbnail to OUTPUT and answers one line per request: the milliseconds that
// opening SOURCE and making its thumbnail took, on the clock and in CPU time
// of the process, or "failed".
//   thumb_main [BOX_WIDTH BOX_HEIGHT]      (320 320 by default)
#include <fcntl.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "media/thumbnailer.h"
#include "platform/open_file.h"

namespace {

double cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  ql::media::Box box{320, 320};
  if (argc == 3) box = {std::atoll(argv[1]), std::atoll(argv[2])};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    auto start = std::chrono::steady_clock::now();
    double cpu_start = cpu_ms();
    std::optional<std::string> jpeg;
    {
      ql::OpenFile file(::open(line.substr(0, tab).c_str(), O_RDONLY | O_CLOEXEC));
      if (file) jpeg = ql::media::make_thumbnail(file.fd(), box);
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    double cpu_took = cpu_ms() - cpu_start;
    if (!jpeg) {
      std::printf("failed\n");
    } else {
      std::ofstream(line.substr(tab + 1), std::ios::binary) << *jpeg;
      std::printf("%.3f %.3f\n", took.count(), cpu_took);
    }
    std::fflush(stdout);
  }
  return 0;
}
