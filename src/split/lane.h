#pragma once

#include "split/base/grid.h"
#include "split/base/helper_thread.h"
#include "split/tile_worker.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// A lane splits pictures one after another: its thread decodes a picture a
// strip of rows at a time and hands the strips to workers that encode the
// tiles of their share of the columns; workers are threads of the split's
// budget, taken for the picture, and a share no thread was given for is
// encoded by the decoding thread itself, as it is for formats whose encoders
// work harder than a decoder.
namespace kantorel {

struct LaneWork {
  std::optional<Grid> grid;  // none: pictures are only checked for loading
  int writableCells = 0;     // cells 0 up to this are written
  TileWork tiles;
  ThreadBudget* budget = nullptr;
  int threads = 1;      // the split's threads
  int tilesAtOnce = 1;  // tiles a lane may have open at once
};

class Lane {
public:
  explicit Lane(const LaneWork& work) : work_(work) {}

  // Splits the pictures no lane has taken yet, in list order, until none is
  // left or a stop is asked for.
  void run(std::stop_token stop);
  // Splits picture p (counted from 0), on the calling thread.
  void split(int picture);
  // Ends the reading in progress.
  void stop();

private:
  class Crew;
  bool readColumns(class RowSource& source, Crew& crew, std::shared_ptr<const Reading> reading, double start,
                   double share);

  const LaneWork& work_;
  std::mutex mutex_;
  Crew* crew_ = nullptr;  // of the picture being split
  bool stopped_ = false;
};

}  // namespace kantorel
