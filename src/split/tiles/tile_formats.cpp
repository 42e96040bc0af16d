#include "split/tiles/tile_formats.h"

#include "split/tiles/commit_tile.h"
#include "split/tiles/encoders.h"

#include <QString>
#include <algorithm>

namespace kantorel {
namespace {

// libjpeg-turbo's JPEG_MAX_DIMENSION; a BMP's size is its header's 32 bits,
// which the file's own size check keeps far lower; WebP's 14 bits.
constexpr int kJpegLargest = 65500;
constexpr int kWebpLargest = 16383;
constexpr int kAnyLargest = 1 << 30;

// Tiles a lane encodes at once: libjpeg takes some 20 KB for each, PNG's
// deflate some 250 KB; WebP gathers whole tiles.
constexpr int kMostOpen = 512;
constexpr int kMostOpenPng = 96;

constexpr TileFormatInfo kFormats[] = {
    // format, flag, name, extension, keeps transparency, quality (lossy, lossless), has lossless,
    // lossless from blocks, finishes at the end, heavy encoder, most finishing (lossy, lossless), most
    // open, largest side
    {TileFormat::kBmp, "--bmp", "BMP", ".bmp", false, false, false, false, false, false, false, 0, 0,
     kMostOpen, kAnyLargest},
    {TileFormat::kJpg, "--jpg", "JPEG", ".jpg", false, true, true, true, true, false, false, 0, 0, kMostOpen,
     kJpegLargest},
    {TileFormat::kPng, "--png", "PNG", ".png", true, false, false, false, false, false, true, 0, 0,
     kMostOpenPng, kAnyLargest},
    {TileFormat::kWebp, "--webp", "WebP", ".webp", true, true, false, true, false, true, false, 0, 1,
     kMostOpen, kWebpLargest},
};

}  // namespace

std::span<const TileFormatInfo> TileFormats() {
  return kFormats;
}

const TileFormatInfo& InfoOf(TileFormat format) {
  return kFormats[static_cast<size_t>(format)];
}

const TileFormatInfo* FormatOfFlag(const QByteArray& flag) {
  const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                  [&](const TileFormatInfo& f) { return flag == f.flag; });
  return found == std::end(kFormats) ? nullptr : found;
}

std::unique_ptr<TileEncoder> OpenTile(const TileSettings& settings, const TileTarget& target, int width,
                                      int height, int channels, const BlockCoding* blocks) {
  const TileFormatInfo& info = InfoOf(settings.format);
  if (width > info.largestSide || height > info.largestSide)
    ThrowEncoderFailure(
        gdiplus_status::kInvalidParameter,
        QStringLiteral("%1 tiles can be at most %2 pixels wide and high, and this one is %3 × %4")
            .arg(QLatin1String(info.name))
            .arg(info.largestSide)
            .arg(width)
            .arg(height));
  if (blocks)
    return OpenBlockTile(target, width, height, *blocks);
  switch (settings.format) {
  case TileFormat::kJpg:
    return OpenJpegTile(target, width, height, settings.quality);
  case TileFormat::kPng:
    return OpenPngTile(target, width, height, channels);
  case TileFormat::kWebp:
    return OpenWebpTile(target, width, height, channels, settings.quality, settings.lossless);
  case TileFormat::kBmp:
    break;
  }
  return OpenBmpTile(target, width, height);
}

}  // namespace kantorel
