#include "split/pipeline.h"

#include "common/failure.h"
#include "common/paths.h"
#include "platform/file_system.h"
#include "split/names.h"
#include "split/picture_reader.h"
#include "split/strip_queue.h"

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
// has eight strips, or two when even one row is huge.
constexpr int kMaxStripRows = 16;
constexpr size_t kStripBytes = size_t{1} << 20;
constexpr size_t kHugeStripBytes = size_t{4} << 20;
constexpr int kStrips = 8;
constexpr int kStripsOfHugeRows = 2;

// Tiles a lane encodes at once: libjpeg takes some 20 KB for each. Wider
// grids are encoded a group of columns per reading of the picture.
constexpr int kMaxOpenTiles = 512;
// Files kept free for the program itself, the pictures being read and the
// pages; each lane holds up to two picture files besides its tiles.
constexpr long kSpareFiles = 16;
constexpr long kFilesPerLane = 2;

constexpr auto kIdleInterval = std::chrono::milliseconds(40);

// Builds a failure's text where memory may have run out: falls back to a
// text that needs none.
template <class Make>
FailureText TextOrOutOfMemory(const QByteArray& names, Make make) noexcept {
  try {
    return {make(), names};
  } catch (...) {
    return {QStringLiteral("Out of memory"), {}};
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
    std::vector<uint8_t> tiles;  // TileState per writable cell
    std::vector<FailureText> failures;
    int pendingTiles = 0;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Picture> pictures;
  int first = 0;    // the picture at pictures.front()
  int fed = 0;      // pictures handed in so far
  int claimed = 0;  // pictures taken by a lane so far
  int finishedByJob = -1;
  bool stopping = false;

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
  void setLoad(int p, Outcome outcome, int tilesToWrite) {
    {
      std::lock_guard lock(mutex);
      Picture* picture = find(p);
      if (!picture)
        return;
      if (outcome.ok) {
        try {
          picture->tiles.assign(static_cast<size_t>(tilesToWrite), kPending);
          picture->failures.resize(static_cast<size_t>(tilesToWrite));
          picture->pendingTiles = tilesToWrite;
        } catch (const std::bad_alloc&) {
          picture->tiles = {};
          picture->failures = {};
          outcome = {
              false, TextOrOutOfMemory(picture->plan.path, [&] {
                return QStringLiteral("Cannot load the picture %1: there is not enough memory to split it")
                    .arg(DisplayPath(picture->plan.path));
              })};
        }
      }
      picture->load = std::move(outcome);
    }
    changed.notify_all();
  }

  // Only the first outcome of a tile counts.
  void setTile(int p, int n, bool ok, const FailureText& failure) noexcept {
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

struct SplitPipeline::Item {
  enum class Kind { kBegin, kRows, kAbort, kStop };
  Kind kind = Kind::kStop;
  int picture = 0;
  int width = 0;  // kBegin: the picture, and the columns of this reading
  int height = 0;
  int firstColumn = 0;
  int endColumn = 0;
  QByteArray baseName;
  int y = 0;  // kRows: first row of the strip
  int count = 0;
  Strip* strip = nullptr;
  FailureText failure;  // kAbort: why the rows stop here
};

// ------------------------------------------------------------ workers ----

// Encodes the tiles of its share of the columns being read (every count-th,
// from its index on), one tile row at a time, from the strips of rows the
// decoder hands on. Every tile it takes on gets an outcome: written, or the
// failure that stopped it.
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
  const Grid& grid() const { return *owner_.settings_.grid; }

  void begin(const Item& item) {
    open_.clear();
    picture_ = item.picture;
    width_ = item.width;
    height_ = item.height;
    firstColumn_ = item.firstColumn;
    endColumn_ = item.firstColumn;  // nothing owed until the columns are set up
    tileRow_ = 0;
    baseName_ = item.baseName;
    open_.resize(static_cast<size_t>(item.endColumn - item.firstColumn));
    endColumn_ = item.endColumn;
    openRow();
  }

  void rows(const Item& item) {
    int y = item.y;
    const int end = item.y + item.count;
    while (y < end) {
      const int rowEnd = grid().rowStart(tileRow_ + 1, height_);
      const int take = std::min(end, rowEnd) - y;
      const uint8_t* first = item.strip->pixels.data() + item.strip->stride * static_cast<size_t>(y - item.y);
      for (int c = myFirstColumn(); c < endColumn_; c += count_) {
        auto& tile = open_[static_cast<size_t>(c - firstColumn_)];
        if (!tile)
          continue;
        const size_t x = static_cast<size_t>(grid().columnStart(c, width_)) * 3;
        try {
          tile->writeRows(first + x, item.strip->stride, take);
        } catch (...) {
          failTile(c);
        }
      }
      y += take;
      if (y == rowEnd) {
        finishRow();
        if (++tileRow_ < grid().rows())
          openRow();
      }
    }
  }

  // The rows broke off: the tiles being written and those of the rows below
  // fail; tiles already finished stay.
  void abort(const FailureText& failure) noexcept {
    for (int c = myFirstColumn(); c < endColumn_; c += count_) {
      auto& tile = open_[static_cast<size_t>(c - firstColumn_)];
      if (tile) {
        tile.reset();
        publish(cell(tileRow_, c), false, failure);
      }
    }
    for (int r = tileRow_ + 1; r < grid().rows(); ++r)
      for (int c = myFirstColumn(); c < endColumn_; c += count_)
        if (cell(r, c) < owner_.settings_.writableCells)
          publish(cell(r, c), false, failure);
    endColumn_ = firstColumn_;
  }

  void openRow() {
    const PipelineSettings& settings = owner_.settings_;
    const char* extension = settings.format == TileFormat::kBmp ? kBmpExtension : kJpgExtension;
    for (int c = myFirstColumn(); c < endColumn_; c += count_) {
      const int n = cell(tileRow_, c);
      if (n >= settings.writableCells)
        continue;
      const CellRect rect = grid().cell(n, width_, height_);
      try {
        const QByteArray path = TilePath(settings.outputFolder, baseName_, n, extension);
        open_[static_cast<size_t>(c - firstColumn_)] =
            settings.openTile ? settings.openTile(path, rect.width, rect.height)
                              : OpenTile(settings.format, path, rect.width, rect.height, settings.quality);
      } catch (...) {
        failTile(c);
      }
    }
  }

  void finishRow() {
    for (int c = myFirstColumn(); c < endColumn_; c += count_) {
      auto& tile = open_[static_cast<size_t>(c - firstColumn_)];
      if (!tile)
        continue;
      try {
        tile->finish();
        tile.reset();
        publish(cell(tileRow_, c), true, {});
      } catch (...) {
        failTile(c);
      }
    }
  }

  // Call inside a catch block.
  void failTile(int column) noexcept {
    open_[static_cast<size_t>(column - firstColumn_)].reset();
    publish(cell(tileRow_, column), false, CaughtFailure());
  }

  int myFirstColumn() const { return firstColumn_ + index_; }
  int cell(int row, int column) const { return row * grid().columns() + column; }
  void publish(int n, bool ok, const FailureText& failure) noexcept {
    owner_.results_->setTile(picture_, n, ok, failure);
  }

  SplitPipeline& owner_;
  StripQueue<Item>& queue_;
  int index_;
  int count_;
  int picture_ = -1;
  int width_ = 0;
  int height_ = 0;
  int firstColumn_ = 0;
  int endColumn_ = 0;  // the columns this reading still owes outcomes for end here
  int tileRow_ = 0;
  QByteArray baseName_;
  std::vector<std::unique_ptr<TileEncoder>> open_;  // by column, from firstColumn_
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
  const int columns = settings_.grid ? settings_.grid->columns() : 1;
  // A lane per core while there are pictures for them; a single lane gives
  // its spare cores to encoding, shared out by column.
  int lanes = 1;
  int workers = 1;
  if (settings_.threads > 1) {
    lanes = std::clamp(count, 1, settings_.threads);
    workers = std::clamp(settings_.threads - lanes, 1, columns);
  }
  // As many columns per reading as the open-file limit (raised as far as
  // the system allows) leaves room for, and memory for encoders allows.
  const long openNow = fs::OpenFileCount();
  const long perLaneWanted = std::min(columns, kMaxOpenTiles) + kFilesPerLane;
  const long limit = fs::RaiseOpenFileLimit(openNow + kSpareFiles + lanes * perLaneWanted);
  const long perLane = (limit - openNow - kSpareFiles) / lanes - kFilesPerLane;
  columnsPerPass_ = static_cast<int>(std::clamp<long>(std::min<long>(perLane, kMaxOpenTiles), 1, columns));
  if (settings_.maxOpenTiles > 0)
    columnsPerPass_ = std::min(columnsPerPass_, settings_.maxOpenTiles);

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
    return results_->stopping || results_->claimed >= count_ || results_->claimed < results_->fed;
  });
  if (results_->stopping || results_->claimed >= count_)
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

void SplitPipeline::decodePicture(int p, Lane& lane) {
  PicturePlan plan;
  std::unique_ptr<PictureFile> file;
  std::unique_ptr<PictureReader> reader;
  try {
    {
      std::lock_guard lock(results_->mutex);
      const Results::Picture& entry = *results_->find(p);
      if (entry.load)
        return;
      plan = entry.plan;
    }
    file = std::make_unique<PictureFile>(plan.path);
    reader = file->open();
    const auto& grid = settings_.grid;
    if (grid && !grid->fits(reader->width(), reader->height()))
      ThrowLoadFailure(plan.path,
                       QStringLiteral("it is %1 × %2 pixels, too small to cut into %3 rows and %4 columns")
                           .arg(reader->width())
                           .arg(reader->height())
                           .arg(grid->rows())
                           .arg(grid->columns()));
  } catch (...) {
    const bool outOfMemory = CaughtOutOfMemory();
    results_->setLoad(
        p,
        {false, outOfMemory ? TextOrOutOfMemory(plan.path,
                                                [&] {
                                                  return QStringLiteral(
                                                             "Cannot load the picture %1: there is "
                                                             "not enough memory to decode it")
                                                      .arg(DisplayPath(plan.path));
                                                })
                            : CaughtFailure()},
        0);
    return;
  }
  const int tilesToWrite = settings_.grid ? settings_.writableCells : 0;
  results_->setLoad(p, {true, {}}, tilesToWrite);
  if (tilesToWrite == 0)
    return;

  // Each group of columns reads the picture anew, from the file it opened.
  const int columns = settings_.grid->columns();
  for (int first = 0; first < columns; first += columnsPerPass_) {
    if (first > 0) {
      try {
        reader.reset();
        reader = file->open();
      } catch (...) {
        const FailureText failure = CaughtFailure();
        for (int n = 0; n < tilesToWrite; ++n)
          if (n % columns >= first)
            results_->setTile(p, n, false, failure);
        return;
      }
    }
    if (!decodeColumns(p, *reader, lane, first, std::min(columns, first + columnsPerPass_), plan))
      return;
  }
}

// One reading of the picture for the columns first up to end. False when the
// pipeline is stopping.
bool SplitPipeline::decodeColumns(int p, PictureReader& reader, Lane& lane, int first, int end,
                                  const PicturePlan& plan) {
  const int width = reader.width();
  const int height = reader.height();
  Item begin;
  begin.kind = Item::Kind::kBegin;
  begin.picture = p;
  begin.width = width;
  begin.height = height;
  begin.firstColumn = first;
  begin.endColumn = end;
  begin.baseName = plan.baseName;
  if (!lane.hand(std::move(begin)))
    return false;

  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const int stripRows = static_cast<int>(std::clamp<size_t>(kStripBytes / rowBytes, 1, kMaxStripRows));
  const int inUse = rowBytes * static_cast<size_t>(stripRows) > kHugeStripBytes ? kStripsOfHugeRows : kStrips;
  for (int y = 0; y < height;) {
    Strip* strip = lane.acquireStrip(inUse);
    if (!strip)
      return false;
    const int count = std::min(stripRows, height - y);
    Item item;
    item.picture = p;
    item.y = y;
    try {
      const size_t bytes = rowBytes * static_cast<size_t>(count);
      if (strip->pixels.capacity() > 4 * std::max(bytes, kStripBytes))
        std::vector<uint8_t>().swap(strip->pixels);  // an earlier picture's huge rows
      strip->pixels.resize(bytes);
      strip->stride = rowBytes;
      reader.readRows(strip->pixels.data(), rowBytes, count);
    } catch (...) {
      lane.releaseStrip(strip);
      item.kind = Item::Kind::kAbort;
      item.failure = CaughtOutOfMemory()
                         ? TextOrOutOfMemory(plan.path,
                                             [&] {
                                               return QStringLiteral(
                                                          "The picture %1 could not be decoded: "
                                                          "there is not enough memory")
                                                   .arg(DisplayPath(plan.path));
                                             })
                         : CaughtFailure();
      return lane.hand(std::move(item));
    }
    item.kind = Item::Kind::kRows;
    item.count = count;
    item.strip = strip;
    if (!lane.hand(std::move(item)))
      return false;
    y += count;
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

PicturePlan SplitPipeline::planOf(int picture) {
  std::lock_guard lock(results_->mutex);
  return results_->find(picture)->plan;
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
