#pragma once

#include "split/base/tile_output.h"
#include "split/tiles/tile_encoder.h"

#include <QByteArray>
#include <memory>
#include <span>

// The formats tiles are written in, one row each: everything the command
// line, the job and the pipeline need to know of a format is asked of this
// table.
namespace kantorel {

enum class TileFormat { kBmp, kJpg, kPng, kWebp };

// How a split encodes its tiles.
struct TileSettings {
  TileFormat format = TileFormat::kBmp;
  int quality = 80;       // 0..255, above 100 taken as 100; for the formats that use it
  bool lossless = false;  // for the formats that have a lossless form
};

struct TileFormatInfo {
  TileFormat format;
  const char* flag;          // on the command line: "--jpg"
  const char* name;          // in messages: "JPEG"
  const char* extension;     // of the tile files: ".jpg"
  bool keepsTransparency;    // tiles keep a picture's opacity; the others get it laid on white
  bool usesQuality;          // the quality is read for lossy tiles...
  bool losslessUsesQuality;  // ... and for lossless ones (JPEG: the pictures whose blocks cannot be copied)
  bool hasLossless;          // --lossless means something
  bool losslessFromBlocks;  // lossless tiles are copied from a JPEG picture's blocks, not encoded from pixels
  bool finishesAtEnd;       // the encoder does its work once the tile's last row has come
  bool heavyEncoder;        // its encoders work harder than a decoder: the decoding thread takes a share
  // Of the encoders that work at the end, how many of a lane may work at
  // once (0: as many as there are threads); lossless WebP takes some 13
  // bytes a pixel beside its picture while it works.
  int mostFinishing;
  int mostFinishingLossless;
  int mostOpen;     // tiles one lane may have open at once (the encoders' memory)
  int largestSide;  // the widest and highest tile it can hold, in pixels

  bool readsQuality(bool lossless) const { return lossless ? losslessUsesQuality : usesQuality; }
  int finishingAtOnce(bool lossless) const { return lossless ? mostFinishingLossless : mostFinishing; }
};

std::span<const TileFormatInfo> TileFormats();
const TileFormatInfo& InfoOf(TileFormat format);
// The format of a command-line flag ("--png"); null when none.
const TileFormatInfo* FormatOfFlag(const QByteArray& flag);

struct BlockCoding;

// The encoder of a tile in the format, fed rows of `channels` bytes a pixel
// (4 only for formats that keep transparency), or, given the `blocks` of a
// JPEG picture, rows of its blocks. A tile wider or higher than the format
// can hold fails, saying so.
std::unique_ptr<TileEncoder> OpenTile(const TileSettings& settings, const TileTarget& target, int width,
                                      int height, int channels, const BlockCoding* blocks = nullptr);

}  // namespace kantorel
