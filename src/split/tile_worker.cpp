#include "split/tile_worker.h"

#include "split/base/names.h"
#include "split/pictures_in_flight.h"

#include <algorithm>

namespace kantorel {

void TileWorker::run() noexcept {
  while (const RowItem* item = queue_.next(index_)) {
    const bool stop = item->kind == RowItem::Kind::kStop;
    process(*item);
    queue_.done(index_);
    if (stop)
      break;
  }
  queue_.doTasks(false);  // the last tiles to finish, shared with the lane's other threads
}

void TileWorker::process(const RowItem& item) noexcept {
  try {
    switch (item.kind) {
    case RowItem::Kind::kBegin:
      begin(item);
      break;
    case RowItem::Kind::kRows:
      rows(item);
      break;
    case RowItem::Kind::kAbort:
      abort(item.failure);
      break;
    case RowItem::Kind::kStop:
      break;
    }
  } catch (...) {
    // Beyond any one tile (memory for the worker's own lists, say): the
    // tiles it has open and those it still owes for this reading fail.
    abort(CaughtFailure());
  }
}

void TileWorker::begin(const RowItem& item) {
  open_.clear();
  reading_ = item.reading;
  firstColumn_ = reading_->firstColumn;
  endColumn_ = reading_->endColumn;
  firstOpenRow_ = 0;
  nextRow_ = 0;
}

void TileWorker::rows(const RowItem& item) {
  const Reading& r = *reading_;
  int y = item.y;
  const int end = item.y + item.count;
  while (y < end && endColumn_ > firstColumn_) {
    while (nextRow_ < r.grid.rows() && r.tileRowStart(nextRow_) <= y)
      openRow(nextRow_++);
    int stop = end;
    if (nextRow_ < r.grid.rows())
      stop = std::min(stop, r.tileRowStart(nextRow_));
    if (firstOpenRow_ < nextRow_)
      stop = std::min(stop, r.tileRowEnd(firstOpenRow_));
    if (stop <= y)
      break;
    const uint8_t* first = item.strip->pixels.data() + item.strip->stride * static_cast<size_t>(y - item.y);
    for (int row = firstOpenRow_; row < nextRow_; ++row) {
      for (int c = myFirstColumn(); c < endColumn_; c += count_) {
        auto& tile = tileAt(row, c);
        if (!tile)
          continue;
        try {
          tile->writeRows(first + r.tileColumnOffset(c), item.strip->stride, stop - y);
        } catch (...) {
          failTile(row, c);
        }
      }
    }
    y = stop;
    while (firstOpenRow_ < nextRow_ && r.tileRowEnd(firstOpenRow_) <= y)
      finishRow();
  }
}

// The rows broke off: the tiles being written and those of the rows below
// fail; tiles already finished stay.
void TileWorker::abort(const Failure& failure) noexcept {
  if (!reading_)
    return;
  for (int row = firstOpenRow_; row < nextRow_; ++row)
    for (int c = myFirstColumn(); c < endColumn_; c += count_) {
      auto& tile = tileAt(row, c);
      if (tile) {
        tile.reset();
        publish(reading_->cell(row, c), false, failure);
      }
    }
  for (int row = nextRow_; row < reading_->grid.rows(); ++row)
    for (int c = myFirstColumn(); c < endColumn_; c += count_)
      if (reading_->cell(row, c) < reading_->writableCells)
        publish(reading_->cell(row, c), false, failure);
  endColumn_ = firstColumn_;
}

void TileWorker::openRow(int row) {
  const Reading& r = *reading_;
  const TileFormatInfo& format = InfoOf(work_.tiles.format);
  // Tiles that are encoded at the end wait for the lane's threads as tasks.
  // A new row of them is opened while at most the last row's wait, so that
  // the decoding goes on beside the encoders; where encoders take much
  // memory, and so work a few at a time, only once the last row's are all
  // done: the lane then holds at most a row of such tiles and the encoders
  // at work.
  if (format.finishesAtEnd) {
    if (format.finishingAtOnce(work_.tiles.lossless) > 0)
      queue_.doTasks(true);
    else
      queue_.doTasksUntilWaiting(static_cast<size_t>((endColumn_ - myFirstColumn() + count_ - 1) / count_));
  }
  open_.emplace_back(static_cast<size_t>(endColumn_ - firstColumn_));
  for (int c = myFirstColumn(); c < endColumn_; c += count_) {
    const int n = r.cell(row, c);
    if (n >= r.writableCells)
      continue;
    const CellRect rect = r.grid.tile(n);
    try {
      const QByteArray path = TilePath(work_.outputFolder, r.baseName, n, format.extension);
      tileAt(row, c) = work_.openTile
                           ? work_.openTile(path, rect.width, rect.height)
                           : OpenTile(work_.tiles, path, rect.width, rect.height, r.channels, r.blocks.get());
    } catch (...) {
      failTile(row, c);
    }
  }
}

void TileWorker::finishRow() {
  const int row = firstOpenRow_;
  const bool atEnd = InfoOf(work_.tiles.format).finishesAtEnd;
  for (int c = myFirstColumn(); c < endColumn_; c += count_) {
    auto& tile = tileAt(row, c);
    if (!tile)
      continue;
    const int n = reading_->cell(row, c);
    if (!atEnd) {
      finish(std::move(tile), n);
      continue;
    }
    auto shared = std::make_shared<std::unique_ptr<TileEncoder>>(std::move(tile));
    queue_.addTask([results = work_.results, shared, n, picture = reading_->picture]() noexcept {
      try {
        (*shared)->finish();
        shared->reset();
        results->setTile(picture, n, true, {});
      } catch (...) {
        shared->reset();
        results->setTile(picture, n, false, CaughtFailure());
      }
    });
  }
  open_.pop_front();
  ++firstOpenRow_;
}

void TileWorker::finish(std::unique_ptr<TileEncoder> tile, int n) noexcept {
  try {
    tile->finish();
    tile.reset();
    publish(n, true, {});
  } catch (...) {
    tile.reset();
    publish(n, false, CaughtFailure());
  }
}

std::unique_ptr<TileEncoder>& TileWorker::tileAt(int row, int column) {
  return open_[static_cast<size_t>(row - firstOpenRow_)][static_cast<size_t>(column - firstColumn_)];
}

void TileWorker::failTile(int row, int column) noexcept {
  tileAt(row, column).reset();
  publish(reading_->cell(row, column), false, CaughtFailure());
}

void TileWorker::publish(int n, bool ok, const Failure& failure) noexcept {
  work_.results->setTile(reading_->picture, n, ok, failure);
}

}  // namespace kantorel
