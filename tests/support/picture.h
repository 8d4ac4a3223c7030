#pragma once
// Pictures in memory for the tests that make image files and look into
// thumbnails: 8-bit samples, one to four channels (grey, grey and alpha, RGB,
// RGB and alpha, or the four inks of a CMYK JPEG), made of solid blocks and
// noise; and a JPEG read back into one with libjpeg-turbo.
#include <cstdint>
#include <string>
#include <vector>

namespace ql::testing {

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> samples;  // rows top to bottom, the channels of a pixel together

  // The samples of the pixel at (x, y), one per channel.
  std::vector<int> pixel(int x, int y) const;
};

// width x height pixels of one value, as many channels as it has samples.
Picture solid(int width, int height, const std::vector<int>& pixel);
// `top` above `bottom`: the same width and channels.
Picture stacked(const Picture& top, const Picture& bottom);
// The channels of pictures of one size side by side in each pixel.
Picture joined_channels(const std::vector<Picture>& parts);
// One channel of Gaussian noise around 128, clipped to 0..255; the same for the same seed.
Picture noise(int width, int height, double sigma, unsigned seed);
// Turned a quarter clockwise.
Picture rotated(const Picture& picture);
// The width x height pixels whose top left is (left, top).
Picture cropped(const Picture& picture, int left, int top, int width, int height);

// A JPEG's pixels as libjpeg-turbo decodes them: one channel for grey, three for
// colour. Throws std::runtime_error when the bytes are no JPEG.
Picture decode_jpeg(const std::string& bytes);

}  // namespace ql::testing
