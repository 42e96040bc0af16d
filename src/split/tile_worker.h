#pragma once

#include "common/failure.h"
#include "split/base/grid.h"
#include "split/base/strip_queue.h"
#include "split/tiles/tile_formats.h"

#include <QByteArray>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The encoding side of a lane: each worker encodes the tiles of its share of
// the columns being read from the strips of rows the decoder hands on.
namespace kantorel {

class PicturesInFlight;

// What every worker of a split needs to open its tiles and tell their
// outcomes.
struct TileWork {
  TileSettings tiles;
  QByteArray outputFolder;
  // When set, used instead of the format's own encoder (tests).
  std::function<std::unique_ptr<TileEncoder>(const QByteArray& path, int width, int height)> openTile;
  PicturesInFlight* results = nullptr;
};

// One reading of a picture for a group of its columns, as the workers see
// it: its rows are made of units, pixels of `unitBytes` bytes or the blocks
// of one MCU; a unit stands for unit.width x unit.height pixels.
struct Reading {
  int picture = 0;
  QByteArray path;
  QByteArray baseName;
  PictureGrid grid;
  BlockSize unit;
  int unitBytes = 3;
  int channels = 3;                           // of pixel rows
  std::shared_ptr<const BlockCoding> blocks;  // set when the rows are blocks
  int firstColumn = 0;
  int endColumn = 0;
  int writableCells = 0;

  // The rows of units tile row j takes, and where column c's tiles begin in a row.
  int tileRowStart(int j) const { return grid.down().tileStart(j) / unit.height; }
  int tileRowEnd(int j) const { return (grid.down().tileEnd(j) + unit.height - 1) / unit.height; }
  size_t tileColumnOffset(int c) const {
    return static_cast<size_t>(grid.across().tileStart(c) / unit.width) * static_cast<size_t>(unitBytes);
  }
  int cell(int row, int column) const { return row * grid.columns() + column; }
};

struct RowItem {
  enum class Kind { kBegin, kRows, kAbort, kStop };
  Kind kind = Kind::kStop;
  std::shared_ptr<const Reading> reading;  // kBegin
  int y = 0;                               // kRows: first row of the strip
  int count = 0;
  Strip* strip = nullptr;
  Failure failure;  // kAbort: why the rows stop here
};

using RowQueue = StripQueue<RowItem>;

// Encodes the tiles of every count-th column of a reading from its index on.
// A tile row is opened when the rows reach its tiles' top and finished at
// their bottom; where tiles overlap, rows go to the tiles of two or more tile
// rows at once. Tiles whose encoder works at the end are finished as tasks of
// the queue, which any thread of the lane may do, and a new row of them is
// opened only while at most the last row's wait: the lane holds at most two
// rows of such tiles besides those being encoded. Every tile it takes on
// gets an outcome: written, or the failure that stopped it.
class TileWorker {
public:
  TileWorker(const TileWork& work, RowQueue& queue, int index, int count)
      : work_(work), queue_(queue), index_(index), count_(count) {}

  // Takes the queue's items until the end of the picture (kStop).
  void run() noexcept;
  void process(const RowItem& item) noexcept;

private:
  void begin(const RowItem& item);
  void rows(const RowItem& item);
  void abort(const Failure& failure) noexcept;
  void openRow(int row);
  void finishRow();
  void finish(std::unique_ptr<TileEncoder> tile, int cell) noexcept;
  std::unique_ptr<TileEncoder>& tileAt(int row, int column);
  void failTile(int row, int column) noexcept;  // inside a catch block
  void publish(int n, bool ok, const Failure& failure) noexcept;
  int myFirstColumn() const { return firstColumn_ + index_; }

  const TileWork& work_;
  RowQueue& queue_;
  int index_;
  int count_;
  std::shared_ptr<const Reading> reading_;
  int firstColumn_ = 0;
  int endColumn_ = 0;     // the columns this reading still owes outcomes for end here
  int firstOpenRow_ = 0;  // tile rows from here up to nextRow_ are open
  int nextRow_ = 0;
  std::deque<std::vector<std::unique_ptr<TileEncoder>>> open_;  // by open row, then column from firstColumn_
};

}  // namespace kantorel
