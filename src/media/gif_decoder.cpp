#include "media/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ql::media {
namespace {

constexpr std::uint8_t kWhite = 255;
// Rows of an interlaced frame arrive in four passes: first row and step of each.
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

void close_gif(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}
using Gif = std::unique_ptr<GifFileType, decltype(&close_gif)>;

int read_stream(GifFileType* gif, GifByteType* out, int length) {
  return static_cast<ByteStream*>(gif->UserData)->read(out, static_cast<std::size_t>(length)) ? length : 0;
}

// Reads up to the first frame's descriptor; the graphic control extension
// before it names its transparent colour (-1 for none).
bool find_first_frame(GifFileType* gif, int& transparent) {
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
    if (type != EXTENSION_RECORD_TYPE) return false;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    GraphicsControlBlock control;
    if (code == GRAPHICS_EXT_FUNC_CODE && block &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      transparent = control.TransparentColor;
    while (block)
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
}

// RGB for each colour index: indices beyond the map are black, the transparent one white.
std::array<std::uint8_t, 256 * 3> palette_of(const ColorMapObject& map, int transparent) {
  std::array<std::uint8_t, 256 * 3> rgb{};
  for (int i = 0; i < std::min(map.ColorCount, 256); ++i) {
    rgb[i * 3] = map.Colors[i].Red;
    rgb[i * 3 + 1] = map.Colors[i].Green;
    rgb[i * 3 + 2] = map.Colors[i].Blue;
  }
  if (transparent >= 0 && transparent < 256) std::fill_n(rgb.begin() + transparent * 3, 3, kWhite);
  return rgb;
}

// Reads the frame's index rows, in image order, into `indices` (width x height);
// an interlaced frame is gathered whole first.
class FrameRows {
 public:
  FrameRows(GifFileType* gif, const GifImageDesc& frame) : gif_(gif), frame_(frame) {
    std::size_t rows = frame.Interlace ? static_cast<std::size_t>(frame.Height) : 1;
    indices_.resize(static_cast<std::size_t>(frame.Width) * rows);
  }
  bool gather() {
    if (!frame_.Interlace) return true;
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kPassStart[pass]; y < frame_.Height; y += kPassStep[pass])
        if (DGifGetLine(gif_, row_at(y), frame_.Width) == GIF_ERROR) return false;
    return true;
  }
  // Row y of the frame, or nothing when it cannot be read.
  const GifPixelType* row(int y) {
    if (frame_.Interlace) return row_at(y);
    return DGifGetLine(gif_, indices_.data(), frame_.Width) == GIF_ERROR ? nullptr : indices_.data();
  }

 private:
  GifPixelType* row_at(int y) { return indices_.data() + static_cast<std::size_t>(y) * frame_.Width; }

  GifFileType* gif_;
  GifImageDesc frame_;
  std::vector<GifPixelType> indices_;
};

}  // namespace

std::optional<DecodedImage> decode_gif(ByteStream& in, const Box& box) {
  int error = 0;
  Gif gif(DGifOpen(&in, read_stream, &error), close_gif);
  int transparent = -1;
  if (!gif || !find_first_frame(gif.get(), transparent)) return std::nullopt;
  const GifImageDesc frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || frame.Width <= 0 || frame.Height <= 0) return std::nullopt;
  // A frame reaching beyond the logical screen enlarges it, as browsers show it.
  Size full{std::max(gif->SWidth, frame.Left + frame.Width),
            std::max(gif->SHeight, frame.Top + frame.Height)};
  if (!decode_allowed(full.width, full.height)) return std::nullopt;
  Size thumbnail = thumbnail_size(full, box);
  RowShrinker shrinker(full, whole_shrink(full, thumbnail));
  std::array<std::uint8_t, 256 * 3> palette = palette_of(*map, transparent);
  FrameRows rows(gif.get(), frame);
  if (!rows.gather()) return std::nullopt;
  // Outside the frame the screen is transparent: white.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(full.width) * 3, kWhite);
  for (int y = 0; y < full.height; ++y) {
    if (y >= frame.Top && y < frame.Top + frame.Height) {
      const GifPixelType* indices = rows.row(y - frame.Top);
      if (!indices) return std::nullopt;
      std::uint8_t* out = rgb.data() + static_cast<std::size_t>(frame.Left) * 3;
      for (int x = 0; x < frame.Width; ++x, out += 3) std::copy_n(palette.data() + indices[x] * 3, 3, out);
    } else if (y == frame.Top + frame.Height) {
      std::fill(rgb.begin(), rgb.end(), kWhite);
    }
    shrinker.add_row(rgb.data());
  }
  return DecodedImage{shrinker.take(), thumbnail};
}

}  // namespace ql::media
