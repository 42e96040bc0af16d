#pragma once

#include "split/base/tile_output.h"
#include "split/tiles/tile_encoder.h"

#include <memory>

// The encoders of the individual formats; the formats table (tile_formats.h)
// picks one. Failures name the tile.
namespace kantorel {

struct BlockCoding;

// A 24-bit Windows bitmap, rows stored bottom-up. Failures are the file's
// own.
std::unique_ptr<TileEncoder> OpenBmpTile(const TileTarget& target, int width, int height);

// A JPEG file of the given quality (0..255, handed to libjpeg as it is, which
// takes values above 100 as 100).
std::unique_ptr<TileEncoder> OpenJpegTile(const TileTarget& target, int width, int height, int quality);

// PNG, 8 bits a channel: B, G, R rows (channels 3) are stored as RGB,
// B, G, R, A rows (channels 4) as RGBA.
std::unique_ptr<TileEncoder> OpenPngTile(const TileTarget& target, int width, int height, int channels);

// WebP at the given quality (0..255; above 100 acts as 100), or lossless;
// an opacity channel is kept.
std::unique_ptr<TileEncoder> OpenWebpTile(const TileTarget& target, int width, int height, int channels,
                                          int quality, bool lossless);

// A JPEG tile of width x height pixels made of the units of a JPEG
// picture's blocks it is fed, a row of units at a time, coded with `coding`
// (see split/base/block_coding.h).
std::unique_ptr<TileEncoder> OpenBlockTile(const TileTarget& target, int width, int height,
                                           const BlockCoding& coding);

}  // namespace kantorel
