// Sixty concurrent thumbnails of one 43-megapixel progressive JPEG, each of whose
// decodes holds about 130 MB of coefficients: the service's resident size stays
// within its size at start, the decode budget and a margin, what the decodes
// held goes back to the system once they are done, and every request gets its
// thumbnail, however long the decodes ahead of it take in all. Memory, not
// time: only the child's own figures are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/picture_files.h"

namespace ql::e2e {
namespace {

constexpr int kRequests = 60;
constexpr int kWidth = 7600, kHeight = 5680;
constexpr std::int64_t kMiB = 1 << 20;
// The decode budget, and a margin for the rest of the service.
constexpr std::int64_t kDecodeBudget = 256 * kMiB, kMargin = 64 * kMiB;
// Ample for sixty decodes of a quarter second each, one at a time, on a slow machine.
constexpr std::chrono::seconds kStormTimeout{120};
// Once the storm is over the memory must be back within this.
constexpr std::chrono::seconds kSettleTimeout{10};

std::int64_t status_bytes(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}

// Smooth colour ramps: small and quick to decode, while the coefficients of
// every block of the picture are held all the same (4:2:0, progressive).
void write_large_progressive_jpeg(const std::string& path) {
  auto ramps = [](int y, std::uint8_t* row) {
    for (int x = 0; x < kWidth; ++x, row += 3) {
      row[0] = static_cast<std::uint8_t>(x * 3 / 100);
      row[1] = static_cast<std::uint8_t>(y * 4 / 100);
      row[2] = static_cast<std::uint8_t>(std::min((x + y) * 2 / 100, 255));
    }
  };
  std::ofstream(path, std::ios::binary)
      << ::ql::testing::jpeg_file(kWidth, kHeight, 3, ramps, {.quality = 90, .progressive = true});
}

TEST(ThumbnailStorm, MemoryStaysWithinTheDecodeBudgetAndGoesBackAfterwards) {
  TempDir library;
  write_large_progressive_jpeg(library.path() + "/large.jpg");
  auto server = Server::start({"SCAN_DIRS=" + library.path()});
  std::int64_t at_start = status_bytes(server->pid(), "VmRSS");
  ASSERT_GT(at_start, 0);

  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server->port()));
    clients.back()->send("GET /thumb/0/large.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  int thumbnails = 0;
  for (auto& client : clients) {
    HttpResponse res = client->read_response(kStormTimeout);
    ASSERT_EQ(res.status, 200);
    if (res.header("content-type") == "image/jpeg" && res.body.size() > 1000) ++thumbnails;
  }
  EXPECT_EQ(thumbnails, kRequests) << "each waits as long as the decodes ahead of it move";
  std::int64_t peak = status_bytes(server->pid(), "VmHWM");
  EXPECT_LE(peak, at_start + kDecodeBudget + kMargin)
      << "peak " << peak / kMiB << " MB, " << at_start / kMiB << " MB at start";

  std::int64_t resident = status_bytes(server->pid(), "VmRSS");
  for (auto until = std::chrono::steady_clock::now() + kSettleTimeout;
       resident > at_start + kMargin && std::chrono::steady_clock::now() < until;
       resident = status_bytes(server->pid(), "VmRSS"))
    std::this_thread::sleep_for(200ms);
  EXPECT_LE(resident, at_start + kMargin)
      << resident / kMiB << " MB resident after the storm, " << at_start / kMiB << " MB at start";
}

}  // namespace
}  // namespace ql::e2e
