#pragma once

#include "common/failure.h"
#include "split/pyramid/pyramid_shape.h"

#include <cstdint>
#include <functional>
#include <vector>

// Builds a picture's pyramid while the picture is read, never holding it
// whole: the picture is decoded a strip of rows at a time, each pair of rows
// of a level is averaged into a row of the next level as soon as both have
// come, and every row goes straight to the encoders of the tiles that hold
// it. Each level keeps open only the tiles of its current row of tiles (two
// rows where tiles overlap), so memory grows with the picture's width, not
// its area. The calling thread decodes and averages; two threads of the
// budget encode the tiles of every level, each its share of the columns
// (with one thread to spare, the calling thread encodes a third of them
// itself; with none, everything).
namespace kantorel {

class PictureReader;
class PyramidOutput;

// The colour a picture is taken to stand on: that of its four corners when
// they agree, else white; for a picture with opacity, full transparency.
struct Background {
  int channels = 3;
  uint8_t pixel[4] = {255, 255, 255, 255};  // B, G, R (, A)

  // True when a pixel of `channels` bytes is of this colour: for a picture
  // with opacity, when it is fully transparent.
  bool matches(const uint8_t* p) const;
};

// Which tiles were left out as blank, level by level: one byte a tile
// (1: blank), in reading order.
using BlankTiles = std::vector<std::vector<uint8_t>>;

// A tile that could not be written: its path (relative to the output
// folder) and why.
struct TileFailure {
  QByteArray path;
  Failure failure;
};

class ThreadBudget;

struct BuildSettings {
  bool skipBlank = false;          // tiles of the background alone are not written
  ThreadBudget* budget = nullptr;  // threads beyond the caller's; none: everything on the calling thread
};

class PyramidBuilder {
public:
  PyramidBuilder(const PyramidShape& shape, const PyramidNames& names, PyramidOutput& output,
                 BuildSettings settings);
  ~PyramidBuilder();

  // Reads the whole picture and writes every tile (IIIF: and the whole of
  // its two smallest levels) through the output; `progress` is told how far
  // the reading has come, from 0 to 1. Throws the first failure: the
  // picture's, or a tile's as a TileFailure.
  void build(PictureReader& reader, const std::function<void(double)>& progress);

  // Known once build() has returned.
  const Background& background() const { return background_; }
  const BlankTiles& blanks() const { return blanks_; }

private:
  struct Item;
  struct Layout;
  class Worker;

  void markBlank(int k, int column, int row);

  const PyramidShape& shape_;
  const PyramidNames& names_;
  PyramidOutput& output_;
  BuildSettings settings_;
  Background background_;
  BlankTiles blanks_;
};

}  // namespace kantorel
