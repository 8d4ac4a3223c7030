#include "media/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ql::media {
namespace {

constexpr double kLobes = 3;
// Fixed-length inner loops over unaliased rows let the compiler vectorise at -O2.
constexpr std::size_t kLanes = 16;

// Four floats at once: one RGB pixel and a lane to spare.
typedef float Pixel4 __attribute__((vector_size(16)));

double lanczos(double x) {
  if (x == 0) return 1;
  if (x <= -kLobes || x >= kLobes) return 0;
  double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position along one axis: the first input pixel it draws on
// and the normalised weights of the following ones.
struct Filter {
  int taps = 0;  // weights per output position, zero-padded
  std::vector<int> first, count;
  std::vector<float> weights;
};

Filter lanczos_filter(int in_size, double extent, int out_size) {
  double scale = extent / out_size;
  double widening = std::max(scale, 1.0);  // shrinking widens the filter against aliasing
  double support = kLobes * widening;
  Filter filter;
  filter.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  filter.first.resize(out_size);
  filter.count.resize(out_size);
  filter.weights.assign(static_cast<std::size_t>(out_size) * filter.taps, 0);
  for (int x = 0; x < out_size; ++x) {
    double centre = (x + 0.5) * scale;
    int low = std::max(static_cast<int>(centre - support + 0.5), 0);
    int high = std::min(static_cast<int>(centre + support + 0.5), in_size);
    int count = std::min(high - low, filter.taps);
    float* weights = &filter.weights[static_cast<std::size_t>(x) * filter.taps];
    double sum = 0;
    for (int i = 0; i < count; ++i)
      sum += weights[i] = static_cast<float>(lanczos((low + i - centre + 0.5) / widening));
    for (int i = 0; i < count && sum != 0; ++i) weights[i] = static_cast<float>(weights[i] / sum);
    filter.first[x] = low;
    filter.count[x] = std::max(count, 0);
  }
  return filter;
}

void add_weighted(const std::uint8_t* __restrict row, float weight, float* __restrict sums,
                  std::size_t count) {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) sums[i + j] += weight * row[i + j];
  for (; i < count; ++i) sums[i] += weight * row[i];
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

}  // namespace

RgbImage resample_lanczos(const RgbImage& image, double extent_width, double extent_height, Size out) {
  Filter columns = lanczos_filter(image.size.width, extent_width, out.width);
  Filter rows = lanczos_filter(image.size.height, extent_height, out.height);
  std::size_t in_stride = static_cast<std::size_t>(image.size.width) * 3;
  // One input-width row filtered vertically; a spare float lets the last pixel load four lanes.
  std::vector<float> line(in_stride + 1);
  RgbImage result{out, std::vector<std::uint8_t>(static_cast<std::size_t>(out.width) * out.height * 3)};
  std::uint8_t* target = result.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    std::fill(line.begin(), line.end(), 0.0f);
    const float* row_weights = &rows.weights[static_cast<std::size_t>(y) * rows.taps];
    for (int i = 0; i < rows.count[y]; ++i)
      add_weighted(image.pixels.data() + static_cast<std::size_t>(rows.first[y] + i) * in_stride,
                   row_weights[i], line.data(), in_stride);
    for (int x = 0; x < out.width; ++x, target += 3) {
      const float* weights = &columns.weights[static_cast<std::size_t>(x) * columns.taps];
      const float* source = line.data() + static_cast<std::size_t>(columns.first[x]) * 3;
      Pixel4 sum{};
      for (int i = 0; i < columns.count[x]; ++i, source += 3) {
        Pixel4 pixel;
        std::memcpy(&pixel, source, sizeof pixel);
        sum += pixel * weights[i];
      }
      for (int c = 0; c < 3; ++c) target[c] = to_byte(sum[c]);
    }
  }
  return result;
}

}  // namespace ql::media
