#include "split/pipeline.h"

#include "common/conversions.h"
#include "common/failure.h"
#include "common/paths.h"
#include "platform/file_system.h"
#include "split/base/names.h"
#include "split/base/strip_queue.h"
#include "split/read/block_picture.h"
#include "split/read/picture_reader.h"

#include <QHash>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kantorel {
namespace {

// A strip holds up to 16 rows, fewer when that would pass a megabyte; a lane
// uses up to eight strips, as many as fit in about 3 MB, and never fewer
// than two.
constexpr int kMaxStripRows = 16;
constexpr size_t kStripBytes = size_t{1} << 20;
constexpr size_t kLaneStripBytes = size_t{3} << 20;
constexpr int kStrips = 8;
constexpr int kFewestStrips = 2;

// Tiles a lane encodes at once: libjpeg takes some 20 KB for each. Wider
// grids are encoded a group of columns per reading of the picture.
constexpr int kMaxOpenTiles = 512;
// Files kept free for the program itself, the pictures being read and the
// pages; each lane holds up to two picture files besides its tiles.
constexpr long kSpareFiles = 16;
constexpr long kFilesPerLane = 2;

constexpr auto kIdleInterval = std::chrono::milliseconds(40);

// PNG encoders take some 250 KB each for their deflate state; a group of
// them stays within a few tens of megabytes.
constexpr int kMaxOpenPngTiles = 96;

int MaxOpenTiles(const TileSettings& tiles) {
  return tiles.format == TileFormat::kPng ? kMaxOpenPngTiles : kMaxOpenTiles;
}

// Builds a failure's text where memory may have run out: falls back to a
// text that needs none.
// A picture that memory ran out for, said where memory may have run out:
// without memory for the words, "Out of memory".
Failure OutOfMemoryFor(const QString& what, const QByteArray& path, const QString& cause) noexcept {
  try {
    return Failure::About(failure_number::kOutOfMemory, what, path, cause);
  } catch (...) {
    return CaughtFailure();
  }
}

}  // namespace

// ------------------------------------------------------------ results ----

// What the job and the threads share about the pictures in flight: those
// handed in and not yet finished by the job. Setting an outcome takes no
// memory, so a tile's outcome can always be told, even when memory has run
// out; the job would otherwise wait for it for ever.
struct SplitPipeline::Results {
  enum TileState : uint8_t { kPending, kWritten, kFailed };

  struct Picture {
    PicturePlan plan;
    int sameNamesBefore = -1;  // the last earlier picture writing the same files
    int inOutputBefore = -1;   // the last earlier picture read from the output folder
    bool inOutput = false;     // read from the output folder
    std::optional<Outcome> load;
    LoadedPicture loaded;
    std::vector<uint8_t> tiles;  // TileState per writable cell
    std::vector<Failure> failures;
    int pendingTiles = 0;
    double progress = 0;  // of its reading, 0 to 1
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Picture> pictures;
  int first = 0;    // the picture at pictures.front()
  int fed = 0;      // pictures handed in so far
  int claimed = 0;  // pictures taken by a lane so far
  int finishedByJob = -1;
  bool stopping = false;
  bool noMorePictures = false;  // the job stops after those claimed

  Picture* find(int p) {
    return p >= first && p < first + static_cast<int>(pictures.size())
               ? &pictures[static_cast<size_t>(p - first)]
               : nullptr;
  }
  // A picture the job has finished with is written and was loaded.
  bool written(int p) {
    const Picture* picture = find(p);
    return !picture || (picture->load && picture->pendingTiles == 0);
  }
  bool loaded(int p) {
    const Picture* picture = find(p);
    return !picture || picture->load;
  }

  // Records how loading went and makes room for the tiles' outcomes; when
  // there is no memory for that, the picture fails to load instead.
  void setLoad(int p, Outcome outcome, int tilesToWrite, LoadedPicture loaded) {
    {
      std::lock_guard lock(mutex);
      Picture* picture = find(p);
      if (!picture)
        return;
      picture->loaded = std::move(loaded);
      if (outcome.ok) {
        try {
          picture->tiles.assign(static_cast<size_t>(tilesToWrite), kPending);
          picture->failures.resize(static_cast<size_t>(tilesToWrite));
          picture->pendingTiles = tilesToWrite;
        } catch (const std::bad_alloc&) {
          picture->tiles = {};
          picture->failures = {};
          outcome = {false, OutOfMemoryFor(QStringLiteral("Cannot load the picture %1"), picture->plan.path,
                                           QStringLiteral("there is not enough memory to split it"))};
        }
      }
      picture->load = std::move(outcome);
    }
    changed.notify_all();
  }

  void setProgress(int p, double done) {
    std::lock_guard lock(mutex);
    if (Picture* picture = find(p))
      picture->progress = done;
  }

  // Only the first outcome of a tile counts.
  void setTile(int p, int n, bool ok, const Failure& failure) noexcept {
    {
      std::lock_guard lock(mutex);
      Picture* picture = find(p);
      if (!picture || n < 0 || n >= static_cast<int>(picture->tiles.size()) || picture->tiles[n] != kPending)
        return;
      picture->tiles[n] = ok ? kWritten : kFailed;
      picture->failures[n] = failure;
      --picture->pendingTiles;
    }
    changed.notify_all();
  }
};

// -------------------------------------------------------------- items ----

// One reading of a picture for a group of its columns, as the workers see
// it. Its rows are made of units: pixels of `channels` bytes, or for tiles
// copied from a JPEG picture's blocks, the blocks of one MCU (see
// block_picture.h); a unit stands for unit.width x unit.height pixels.
struct SplitPipeline::Reading {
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
  int pass = 0;  // this reading of the picture, of `passes`
  int passes = 1;

  // The rows of units tile row j takes, and where column c's tiles begin in a row.
  int tileRowStart(int j) const { return grid.down().tileStart(j) / unit.height; }
  int tileRowEnd(int j) const { return (grid.down().tileEnd(j) + unit.height - 1) / unit.height; }
  size_t tileColumnOffset(int c) const {
    return static_cast<size_t>(grid.across().tileStart(c) / unit.width) * static_cast<size_t>(unitBytes);
  }
  int cell(int row, int column) const { return row * grid.columns() + column; }

  // The most tile rows that take any one row of units.
  int tileRowsAtOnce() const {
    int most = 1;
    int reaching = 0;
    for (int j = 0; j < grid.rows(); ++j) {
      reaching = std::max(reaching, j + 1);
      while (reaching < grid.rows() && tileRowStart(reaching) < tileRowEnd(j))
        ++reaching;
      most = std::max(most, reaching - j);
    }
    return most;
  }
};

struct SplitPipeline::Item {
  enum class Kind { kBegin, kRows, kAbort, kStop };
  Kind kind = Kind::kStop;
  std::shared_ptr<const Reading> reading;  // kBegin
  int y = 0;                               // kRows: first row of the strip
  int count = 0;
  Strip* strip = nullptr;
  Failure failure;  // kAbort: why the rows stop here
};

// ----------------------------------------------------------- finisher ----

// Threads that complete tiles whose encoder does its work at the end (WebP
// takes its whole picture at once), so that the tiles of a tile row are
// encoded side by side on every core while the rows of the next one are
// read. Tiles wait their turn in order; a worker that would pass a few
// waiting tiles per thread waits, so memory stays bounded.
class SplitPipeline::Finisher {
public:
  Finisher(SplitPipeline& owner, int threads) : owner_(owner), most_(2 * threads) {
    try {
      for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: the workers finish their own tiles.
    }
  }

  ~Finisher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
      thread.join();
  }

  // Takes the tile to finish, and true; false when there is no thread to
  // finish it.
  bool take(int picture, int cell, std::unique_ptr<TileEncoder>& tile) {
    if (threads_.empty())
      return false;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || static_cast<int>(waiting_.size()) < most_; });
    if (stopping_)
      return false;
    waiting_.push_back({picture, cell, std::move(tile)});
    lock.unlock();
    changed_.notify_all();
    return true;
  }

private:
  struct Job {
    int picture;
    int cell;
    std::unique_ptr<TileEncoder> tile;
  };

  void run() noexcept {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_)
        return;
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      changed_.notify_all();
      try {
        job.tile->finish();
        job.tile.reset();
        owner_.results_->setTile(job.picture, job.cell, true, {});
      } catch (...) {
        job.tile.reset();
        owner_.results_->setTile(job.picture, job.cell, false, CaughtFailure());
      }
    }
  }

  SplitPipeline& owner_;
  const int most_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// ------------------------------------------------------------ workers ----

// Encodes the tiles of its share of the columns being read (every count-th,
// from its index on) from the strips of rows the decoder hands on. A tile
// row is opened when the rows reach its tiles' top and finished at their
// bottom; where tiles overlap, rows go to the tiles of two or more tile rows
// at once. Every tile it takes on gets an outcome: written, or the failure
// that stopped it.
class SplitPipeline::Worker {
public:
  Worker(SplitPipeline& owner, StripQueue<Item>& queue, int index, int count)
      : owner_(owner), queue_(queue), index_(index), count_(count) {}

  void run() noexcept {
    while (const Item* item = queue_.next(index_)) {
      const bool stop = item->kind == Item::Kind::kStop;
      process(*item);
      queue_.done(index_);
      if (stop)
        break;
    }
  }

  void process(const Item& item) noexcept {
    try {
      switch (item.kind) {
      case Item::Kind::kBegin:
        begin(item);
        break;
      case Item::Kind::kRows:
        rows(item);
        break;
      case Item::Kind::kAbort:
        abort(item.failure);
        break;
      case Item::Kind::kStop:
        break;
      }
    } catch (...) {
      // Beyond any one tile (memory for the worker's own lists, say): the
      // tiles it has open and those it still owes for this reading fail.
      abort(CaughtFailure());
    }
  }

private:
  void begin(const Item& item) {
    open_.clear();
    reading_ = item.reading;
    firstColumn_ = reading_->firstColumn;
    endColumn_ = firstColumn_;  // nothing owed until the reading is set up
    firstOpenRow_ = 0;
    nextRow_ = 0;
    endColumn_ = reading_->endColumn;
  }

  void rows(const Item& item) {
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
  void abort(const Failure& failure) noexcept {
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

  void openRow(int row) {
    const Reading& r = *reading_;
    const PipelineSettings& settings = owner_.settings_;
    open_.emplace_back(static_cast<size_t>(endColumn_ - firstColumn_));
    for (int c = myFirstColumn(); c < endColumn_; c += count_) {
      const int n = r.cell(row, c);
      if (n >= r.writableCells)
        continue;
      const CellRect rect = r.grid.tile(n);
      try {
        const QByteArray path =
            TilePath(settings.outputFolder, r.baseName, n, ExtensionOf(settings.tiles.format));
        tileAt(row, c) = settings.openTile ? settings.openTile(path, rect.width, rect.height)
                         : r.blocks        ? OpenBlockTile(path, rect.width, rect.height, *r.blocks)
                                    : OpenTile(settings.tiles, path, rect.width, rect.height, r.channels);
      } catch (...) {
        failTile(row, c);
      }
    }
  }

  void finishRow() {
    const int row = firstOpenRow_;
    for (int c = myFirstColumn(); c < endColumn_; c += count_) {
      auto& tile = tileAt(row, c);
      if (!tile)
        continue;
      if (owner_.finisher_ && owner_.finisher_->take(reading_->picture, reading_->cell(row, c), tile))
        continue;
      try {
        tile->finish();
        tile.reset();
        publish(reading_->cell(row, c), true, {});
      } catch (...) {
        failTile(row, c);
      }
    }
    open_.pop_front();
    ++firstOpenRow_;
  }

  std::unique_ptr<TileEncoder>& tileAt(int row, int column) {
    return open_[static_cast<size_t>(row - firstOpenRow_)][static_cast<size_t>(column - firstColumn_)];
  }

  // Call inside a catch block.
  void failTile(int row, int column) noexcept {
    tileAt(row, column).reset();
    publish(reading_->cell(row, column), false, CaughtFailure());
  }

  int myFirstColumn() const { return firstColumn_ + index_; }
  void publish(int n, bool ok, const Failure& failure) noexcept {
    owner_.results_->setTile(reading_->picture, n, ok, failure);
  }

  SplitPipeline& owner_;
  StripQueue<Item>& queue_;
  int index_;
  int count_;
  std::shared_ptr<const Reading> reading_;
  int firstColumn_ = 0;
  int endColumn_ = 0;     // the columns this reading still owes outcomes for end here
  int firstOpenRow_ = 0;  // tile rows from here up to nextRow_ are open
  int nextRow_ = 0;
  std::deque<std::vector<std::unique_ptr<TileEncoder>>> open_;  // by open row, then column from firstColumn_
};

// -------------------------------------------------------------- lanes ----

// A decoding thread and the workers that encode what it decodes. Lanes take
// pictures in list order, each the next one nobody has taken yet.
class SplitPipeline::Lane {
public:
  Lane(SplitPipeline& owner, int workers) : owner_(owner), queue_(workers, kStrips) {
    for (int i = 0; i < workers; ++i)
      workers_.push_back(std::make_unique<Worker>(owner, queue_, i, workers));
  }

  ~Lane() {
    queue_.stop();
    for (auto& thread : threads_)
      thread.join();
  }

  // False when the system gives no more threads; the lane is then idle.
  bool start() {
    threaded_ = true;
    try {
      for (auto& worker : workers_)
        threads_.emplace_back([w = worker.get()] { w->run(); });
      threads_.emplace_back([this] { decodeAll(); });
      return true;
    } catch (const std::system_error&) {
      queue_.stop();
      return false;
    }
  }

  void stop() { queue_.stop(); }

  Strip* acquireStrip(int inUse) { return queue_.acquireStrip(threaded_ ? inUse : 1); }
  void releaseStrip(Strip* strip) { queue_.releaseStrip(strip); }

  // Hands an item to the workers: through the queue, or at once when the
  // lane has no threads of its own. False when the pipeline is stopping.
  bool hand(Item item) {
    if (threaded_)
      return queue_.push(std::move(item));
    workers_.front()->process(item);
    if (item.strip)
      queue_.releaseStrip(item.strip);
    return true;
  }

private:
  void decodeAll() noexcept {
    for (int p = owner_.claimNext(); p >= 0; p = owner_.claimNext()) {
      if (!owner_.waitUntilSafeToOpen(p))
        break;
      owner_.decodePicture(p, *this);
    }
    queue_.push(Item{});
  }

  SplitPipeline& owner_;
  StripQueue<Item> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  bool threaded_ = false;
};

// ----------------------------------------------------------- pipeline ----

SplitPipeline::SplitPipeline(PipelineSettings settings, int count, std::function<PicturePlan(int)> plan)
    : settings_(std::move(settings)),
      count_(count),
      plan_(std::move(plan)),
      results_(std::make_unique<Results>()) {
  outputFolder_ = fs::IdentifyFolder(settings_.outputFolder);
  // Cut by size, the columns are known only picture by picture.
  const bool bySize = settings_.grid && settings_.grid->bySize();
  const int columns = !settings_.grid ? 1 : bySize ? kMaxOpenTiles : settings_.grid->columns();
  // A lane per core while there are pictures for them; a single lane gives
  // its spare cores to encoding, shared out by column.
  int lanes = 1;
  int workers = 1;
  if (settings_.threads > 1) {
    lanes = std::clamp(count, 1, settings_.threads);
    // PNG encoders work harder than a decoder, which then mostly waits for
    // them: its core gets a worker too.
    const int spare = settings_.tiles.format == TileFormat::kPng ? 1 : 0;
    workers = std::clamp(settings_.threads - lanes + spare, 1, columns);
  }
  // As many tiles open at once as the open-file limit (raised as far as the
  // system allows) leaves room for, and memory for encoders allows; tiles
  // that overlap their neighbours below want more than a tile row.
  const int rowsAtOnce = settings_.grid && settings_.grid->overlap() > 0 ? 2 : 1;
  const long most = MaxOpenTiles(settings_.tiles);
  const long openNow = fs::OpenFileCount();
  const long perLaneWanted = std::min<long>(long{columns} * rowsAtOnce, most) + kFilesPerLane;
  const long limit = fs::RaiseOpenFileLimit(openNow + kSpareFiles + lanes * perLaneWanted);
  const long perLane = (limit - openNow - kSpareFiles) / lanes - kFilesPerLane;
  tilesPerLane_ = static_cast<int>(std::clamp<long>(perLane, 1, most));
  if (settings_.maxOpenTiles > 0)
    tilesPerLane_ = std::min(tilesPerLane_, settings_.maxOpenTiles);

  // Each lane runs a decoding thread and its workers; the readers may have
  // what is left.
  if (settings_.threads > 1)
    readerThreads_ = std::make_unique<ThreadBudget>(std::max(0, settings_.threads - lanes * (1 + workers)));
  if (settings_.threads > 1 && settings_.tiles.format == TileFormat::kWebp && !settings_.openTile)
    finisher_ = std::make_unique<Finisher>(*this, settings_.threads);
  if (settings_.threads > 1) {
    for (int i = 0; i < lanes; ++i) {
      auto lane = std::make_unique<Lane>(*this, workers);
      if (!lane->start())
        break;
      lanes_.push_back(std::move(lane));
    }
  }
  if (lanes_.empty()) {
    inline_ = true;
    finisher_.reset();
    lanes_.push_back(std::make_unique<Lane>(*this, 1));
  }
  lookahead_ = inline_ ? 0 : 2 * static_cast<int>(lanes_.size());
}

SplitPipeline::~SplitPipeline() {
  {
    std::lock_guard lock(results_->mutex);
    results_->stopping = true;
  }
  results_->changed.notify_all();
  for (auto& lane : lanes_)
    lane->stop();
  lanes_.clear();
  finisher_.reset();
}

// Hands in the pictures up to `picture`, noting what each must wait for.
void SplitPipeline::feedUpTo(int picture) {
  const int last = std::min(picture, count_ - 1);
  while (results_->fed <= last) {  // only this thread changes `fed`
    const int p = results_->fed;
    Results::Picture entry;
    try {
      entry.plan = plan_(p);
    } catch (...) {
      entry.load = Outcome{false, CaughtFailure()};  // the lanes pass it by
    }
    entry.inOutput = outputFolder_ && fs::LeadsThrough(entry.plan.path, *outputFolder_);
    entry.sameNamesBefore = lastWithBaseName_.value(entry.plan.baseName, -1);
    entry.inOutputBefore = lastInOutput_;
    lastWithBaseName_.insert(entry.plan.baseName, p);
    if (entry.inOutput)
      lastInOutput_ = p;
    {
      std::lock_guard lock(results_->mutex);
      results_->pictures.push_back(std::move(entry));
      ++results_->fed;
    }
    results_->changed.notify_all();
  }
}

int SplitPipeline::claimNext() {
  std::unique_lock lock(results_->mutex);
  results_->changed.wait(lock, [&] {
    return results_->stopping || results_->noMorePictures || results_->claimed >= count_ ||
           results_->claimed < results_->fed;
  });
  if (results_->stopping || results_->noMorePictures || results_->claimed >= count_)
    return -1;
  return results_->claimed++;
}

// A picture is opened only once nothing done before it in the list can still
// change what it reads, and nothing it writes can change what an earlier
// picture reads: an earlier picture with the same names must have its tiles
// in place; a picture read from the output folder (it may be a file an earlier
// picture replaces) waits for all before it; and every picture waits until the
// last earlier one read from the output folder has opened its file.
bool SplitPipeline::waitUntilSafeToOpen(int picture) {
  std::unique_lock lock(results_->mutex);
  const Results::Picture& entry = *results_->find(picture);
  const int sameNames = entry.sameNamesBefore;
  const int inOutputBefore = entry.inOutputBefore;
  const bool inOutput = entry.inOutput;
  results_->changed.wait(lock, [&] {
    return results_->stopping || ((sameNames < 0 || results_->written(sameNames)) &&
                                  (inOutputBefore < 0 || results_->loaded(inOutputBefore)) &&
                                  (!inOutput || results_->finishedByJob >= picture - 1));
  });
  return !results_->stopping;
}

// -------------------------------------------------------------- sources ----

// A picture opened for one reading: its pixel rows, with transparency kept
// when the tiles can hold it, or, for tiles copied from a JPEG picture's
// blocks, its rows of blocks.
class SplitPipeline::Source {
public:
  // `note` tells why a picture whose blocks were asked for is read as pixels.
  Source(const PictureFile& file, const TileSettings& tiles, ThreadBudget& threads, QString* note) {
    if (tiles.format == TileFormat::kJpg && tiles.lossless) {
      BlockOpening opening = OpenBlockPicture(file, threads);
      blocks_ = std::move(opening.picture);
      if (blocks_)
        return;
      if (note)
        *note = QStringLiteral("%1; its tiles are encoded anew at quality %2")
                    .arg(opening.whyNot)
                    .arg(tiles.quality);
    }
    pixels_ =
        file.open(threads, KeepsTransparency(tiles.format) ? Transparency::kKept : Transparency::kOnWhite);
  }

  int width() const { return pixels_ ? pixels_->width() : blocks_->width(); }
  int height() const { return pixels_ ? pixels_->height() : blocks_->height(); }
  BlockSize unit() const { return pixels_ ? BlockSize{} : blocks_->unit(); }
  int unitBytes() const { return pixels_ ? pixels_->channels() : blocks_->unitBytes(); }
  int channels() const { return pixels_ ? pixels_->channels() : 0; }
  std::shared_ptr<const BlockCoding> blocks() const { return pixels_ ? nullptr : blocks_->coding(); }
  int unitColumns() const { return pixels_ ? pixels_->width() : blocks_->unitColumns(); }
  int unitRows() const { return pixels_ ? pixels_->height() : blocks_->unitRows(); }

  void readRows(uint8_t* first, size_t stride, int count) {
    if (pixels_)
      pixels_->readRows(first, stride, count);
    else
      blocks_->readRows(first, stride, count);
  }

private:
  std::unique_ptr<PictureReader> pixels_;
  std::unique_ptr<BlockPicture> blocks_;
};

// A picture cut by size may not make more tiles than their 16-bit numbers
// can tell apart.
void CheckGrid(const QByteArray& path, const Grid& rule, const PictureGrid& grid, int width, int height,
               BlockSize block) {
  if (!grid.fits()) {
    QString text = QStringLiteral("it is %1 × %2 pixels, too small to cut into %3 rows and %4 columns")
                       .arg(width)
                       .arg(height)
                       .arg(grid.rows())
                       .arg(grid.columns());
    if (block.width > 1 || block.height > 1)
      text += QStringLiteral(" along its blocks of %1 × %2 pixels").arg(block.width).arg(block.height);
    ThrowLoadFailure(path, text);
  }
  if (rule.bySize() && grid.cellCount() > kCounterLimit)
    ThrowLoadFailure(path, QStringLiteral("tiles of %1 × %2 pixels would make %3 of them, more than %4")
                               .arg(rule.cellWidth())
                               .arg(rule.cellHeight())
                               .arg(grid.cellCount())
                               .arg(kCounterLimit));
}

void SplitPipeline::decodePicture(int p, Lane& lane) {
  PicturePlan plan;
  std::unique_ptr<PictureFile> file;
  std::unique_ptr<Source> source;
  LoadedPicture loaded;
  try {
    {
      std::lock_guard lock(results_->mutex);
      const Results::Picture& entry = *results_->find(p);
      if (entry.load)
        return;
      plan = entry.plan;
    }
    file = std::make_unique<PictureFile>(plan.path);
    source = std::make_unique<Source>(*file, settings_.tiles, *readerThreads_, &loaded.note);
    if (settings_.grid) {
      loaded.grid = settings_.grid->of(source->width(), source->height(), source->unit());
      CheckGrid(plan.path, *settings_.grid, loaded.grid, source->width(), source->height(), source->unit());
    }
  } catch (...) {
    const bool outOfMemory = CaughtOutOfMemory();
    results_->setLoad(
        p,
        {false, outOfMemory ? OutOfMemoryFor(QStringLiteral("Cannot load the picture %1"), plan.path,
                                             QStringLiteral("there is not enough memory to decode it"))
                            : CaughtFailure()},
        0, {});
    return;
  }
  const int tilesToWrite =
      settings_.grid ? static_cast<int>(std::min<int64_t>(loaded.grid.cellCount(), settings_.writableCells))
                     : 0;
  results_->setLoad(p, {true, {}}, tilesToWrite, std::move(loaded));
  if (tilesToWrite == 0)
    return;

  auto reading = std::make_shared<Reading>();
  reading->picture = p;
  reading->path = plan.path;
  reading->baseName = plan.baseName;
  reading->grid = settings_.grid->of(source->width(), source->height(), source->unit());
  reading->unit = source->unit();
  reading->unitBytes = source->unitBytes();
  reading->channels = source->channels();
  reading->blocks = source->blocks();
  reading->writableCells = tilesToWrite;
  // Each group of columns reads the picture anew, from the file it opened.
  const int columns = reading->grid.columns();
  const int columnsPerPass = std::clamp(tilesPerLane_ / reading->tileRowsAtOnce(), 1, columns);
  for (int first = 0; first < columns; first += columnsPerPass) {
    if (first > 0) {
      try {
        source.reset();
        source = std::make_unique<Source>(*file, settings_.tiles, *readerThreads_, nullptr);
      } catch (...) {
        const Failure failure = CaughtFailure();
        for (int n = 0; n < tilesToWrite; ++n)
          if (n % columns >= first)
            results_->setTile(p, n, false, failure);
        return;
      }
    }
    auto group = std::make_shared<Reading>(*reading);
    group->pass = first / columnsPerPass;
    group->passes = (columns + columnsPerPass - 1) / columnsPerPass;
    group->firstColumn = first;
    group->endColumn = std::min(columns, first + columnsPerPass);
    if (!decodeColumns(*source, lane, std::move(group)))
      return;
  }
}

// One reading of the picture for the columns of `reading`. False when the
// pipeline is stopping.
bool SplitPipeline::decodeColumns(Source& source, Lane& lane, std::shared_ptr<const Reading> reading) {
  const QByteArray path = reading->path;
  const int picture = reading->picture;
  const double passShare = 1.0 / reading->passes;
  const double passStart = reading->pass * passShare;
  Item begin;
  begin.kind = Item::Kind::kBegin;
  begin.reading = std::move(reading);
  if (!lane.hand(std::move(begin)))
    return false;

  const int height = source.unitRows();
  const size_t rowBytes = static_cast<size_t>(source.unitColumns()) * static_cast<size_t>(source.unitBytes());
  const int stripRows = static_cast<int>(std::clamp<size_t>(kStripBytes / rowBytes, 1, kMaxStripRows));
  const int inUse = static_cast<int>(std::clamp<size_t>(
      kLaneStripBytes / (rowBytes * static_cast<size_t>(stripRows)), kFewestStrips, kStrips));
  for (int y = 0; y < height;) {
    Strip* strip = lane.acquireStrip(inUse);
    if (!strip)
      return false;
    const int count = std::min(stripRows, height - y);
    Item item;
    item.y = y;
    try {
      const size_t bytes = rowBytes * static_cast<size_t>(count);
      if (strip->pixels.capacity() > 4 * std::max(bytes, kStripBytes))
        std::vector<uint8_t>().swap(strip->pixels);  // an earlier picture's huge rows
      strip->pixels.resize(bytes);
      strip->stride = rowBytes;
      source.readRows(strip->pixels.data(), rowBytes, count);
    } catch (...) {
      lane.releaseStrip(strip);
      item.kind = Item::Kind::kAbort;
      item.failure = CaughtOutOfMemory()
                         ? OutOfMemoryFor(QStringLiteral("The picture %1 could not be decoded"), path,
                                          QStringLiteral("there is not enough memory"))
                         : CaughtFailure();
      return lane.hand(std::move(item));
    }
    item.kind = Item::Kind::kRows;
    item.count = count;
    item.strip = strip;
    if (!lane.hand(std::move(item)))
      return false;
    y += count;
    results_->setProgress(picture, passStart + passShare * y / height);
  }
  return true;
}

Outcome SplitPipeline::waitFor(const std::function<std::optional<Outcome>()>& ready,
                               const std::function<void()>& idle) {
  std::unique_lock lock(results_->mutex);
  for (;;) {
    if (auto outcome = ready())
      return *outcome;
    if (!results_->changed.wait_for(lock, kIdleInterval, [&] { return ready().has_value(); }) && idle) {
      lock.unlock();
      idle();
      lock.lock();
    }
  }
}

Outcome SplitPipeline::pictureLoaded(int picture, const std::function<void()>& idle) {
  feedUpTo(picture + lookahead_);
  if (inline_) {
    while (inlineDecoded_ < picture)
      decodePicture(++inlineDecoded_, *lanes_.front());
  }
  return waitFor([&]() { return results_->find(picture)->load; }, idle);
}

Outcome SplitPipeline::tileWritten(int picture, int cell, const std::function<void()>& idle) {
  return waitFor(
      [&]() -> std::optional<Outcome> {
        const Results::Picture& entry = *results_->find(picture);
        switch (entry.tiles[static_cast<size_t>(cell)]) {
        case Results::kWritten:
          return Outcome{true, {}};
        case Results::kFailed:
          return Outcome{false, entry.failures[static_cast<size_t>(cell)]};
        default:
          return std::nullopt;
        }
      },
      idle);
}

double SplitPipeline::progressOf(int picture) {
  std::lock_guard lock(results_->mutex);
  const Results::Picture* entry = results_->find(picture);
  return entry ? entry->progress : 0;
}

int SplitPipeline::stopTakingPictures() {
  std::lock_guard lock(results_->mutex);
  results_->noMorePictures = true;
  return inline_ ? inlineDecoded_ + 1 : results_->claimed;
}

PicturePlan SplitPipeline::planOf(int picture) {
  std::lock_guard lock(results_->mutex);
  return results_->find(picture)->plan;
}

LoadedPicture SplitPipeline::loadedOf(int picture) {
  std::lock_guard lock(results_->mutex);
  return results_->find(picture)->loaded;
}

void SplitPipeline::pictureFinished(int picture) {
  QByteArray baseName;
  {
    std::lock_guard lock(results_->mutex);
    while (!results_->pictures.empty() && results_->first <= picture) {
      if (results_->first == picture)
        baseName = results_->pictures.front().plan.baseName;
      results_->pictures.pop_front();
      ++results_->first;
    }
    results_->finishedByJob = picture;
  }
  results_->changed.notify_all();
  if (lastWithBaseName_.value(baseName, -1) == picture)
    lastWithBaseName_.remove(baseName);
}

}  // namespace kantorel
