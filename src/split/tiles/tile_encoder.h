#pragma once

#include <cstddef>
#include <cstdint>

namespace kantorel {

// A tile being encoded. It is fed its rows top to bottom, a few at a time,
// straight from the decoded picture, and its file replaces the one at its
// path only when it is finished; an encoder dropped before that leaves
// nothing.
class TileEncoder {
public:
  virtual ~TileEncoder() = default;

  // `count` rows of the tile's width at first, first + stride, ...: B, G, R
  // per pixel, and the opacity after them for encoders opened with four
  // channels; or, for tiles made of a JPEG's blocks, rows of blocks.
  virtual void writeRows(const uint8_t* first, size_t stride, int count) = 0;

  // Completes the tile and puts it in place.
  virtual void finish() = 0;
};

}  // namespace kantorel
