#include "split/lane.h"

#include "split/pictures_in_flight.h"
#include "split/read/picture_file.h"
#include "split/read/picture_kinds.h"
#include "split/read/picture_reader.h"
#include "split/row_source.h"

#include <algorithm>
#include <deque>
#include <vector>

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

// A picture that memory ran out for, said where memory may have run out.
Failure NoMemoryFor(const QString& what, const QByteArray& path, const QString& cause) noexcept {
  try {
    return Failure::About(failure_number::kOutOfMemory, what, path, cause);
  } catch (...) {
    return CaughtFailure();
  }
}

}  // namespace

// The queue and the workers of one picture. Worker i runs on a thread of
// its own when the budget gives one; the decoding thread does the share of
// every other worker itself, right after handing each item on. Where the
// decoder encodes a share of its own, it is the last one, which has the
// fewest columns when they do not divide evenly: the decoder has the
// decoding besides. Tiles encoded at the end are gathered by the decoding
// thread alone, which takes little beside the decoding, and the budget's
// threads encode them, so that the decoding never waits for an encoder to
// hand a strip back.
class Lane::Crew {
public:
  Crew(const LaneWork& work, int columns) : queue_(Consumers(work, columns), kStrips) {
    const int consumers = Consumers(work, columns);
    const TileFormatInfo& format = InfoOf(work.tiles.tiles.format);
    const int mostFinishing = format.finishingAtOnce(work.tiles.tiles.lossless);
    queue_.limitTasks(mostFinishing);
    for (int i = 0; i < consumers; ++i) {
      workers_.push_back(std::make_unique<TileWorker>(work.tiles, queue_, i, consumers));
      TileWorker* worker = workers_.back().get();
      if (format.finishesAtEnd || (i == consumers - 1 && format.heavyEncoder) ||
          !threads_.emplace_back().start(*work.budget, [worker](std::stop_token) { worker->run(); }))
        own_.push_back(i);
    }
    // Encoders that work a few at a time hold the next row of tiles back
    // until they are done, so a thread beside the decoder would only wait:
    // the decoder does their tasks itself.
    if (!format.finishesAtEnd || mostFinishing > 0)
      return;
    const int finishers = std::clamp(work.threads - 1, 0, columns);
    for (int i = 0; i < finishers; ++i)
      if (!threads_.emplace_back().start(*work.budget,
                                         [this](std::stop_token stop) { queue_.runTasks(stop); }))
        break;
  }

  ~Crew() {
    queue_.stop();
    for (HelperThread& thread : threads_)
      thread.stop();
  }

  RowQueue& queue() { return queue_; }
  bool threaded() const { return own_.size() < workers_.size(); }

  // Hands an item to every worker: through the queue to the threads, at
  // once to the shares the decoder does. False when stopped.
  bool hand(RowItem item) {
    if (!queue_.push(std::move(item)))
      return false;
    for (const int i : own_) {
      const RowItem* next = queue_.next(i);
      if (!next)
        return false;
      workers_[static_cast<size_t>(i)]->process(*next);
      queue_.done(i);
    }
    return true;
  }

  // The end of the picture: every worker done, every tile finished.
  void end() {
    if (hand(RowItem{}))
      queue_.doTasks(true);
    for (HelperThread& thread : threads_)
      thread.stop();
  }

  void stop() { queue_.stop(); }

private:
  // The decoder and, for each share of the columns, a worker: as many as the
  // split's other threads, never more than the columns; for tiles encoded
  // at the end, the decoder alone.
  static int Consumers(const LaneWork& work, int columns) {
    const TileFormatInfo& format = InfoOf(work.tiles.tiles.format);
    if (format.finishesAtEnd)
      return 1;
    const int helpers = std::clamp(work.threads - 1, 0, columns);
    return std::clamp(helpers + (format.heavyEncoder ? 1 : 0), 1, std::max(columns, 1));
  }

  RowQueue queue_;
  std::vector<std::unique_ptr<TileWorker>> workers_;
  std::deque<HelperThread> threads_;
  std::vector<int> own_;  // the workers whose share the decoder does
};

void Lane::run(std::stop_token stop) {
  PicturesInFlight& pictures = *work_.tiles.results;
  for (int p = pictures.claimNext(); p >= 0 && !stop.stop_requested(); p = pictures.claimNext()) {
    if (!pictures.waitUntilSafeToOpen(p))
      break;
    split(p);
  }
}

void Lane::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (crew_)
    crew_->stop();
}

void Lane::split(int p) {
  PicturesInFlight& pictures = *work_.tiles.results;
  const std::optional<PicturePlan> plan = pictures.toDecode(p);
  if (!plan)
    return;
  const TileSettings& tiles = work_.tiles.tiles;
  std::unique_ptr<PictureFile> file;
  std::unique_ptr<RowSource> source;
  LoadedPicture loaded;
  // A thread of the budget is kept for the encoders while the picture is
  // opened: an encoder beside the decoder gains more than the work most
  // readers could do ahead with it. Readers that share their decoding out
  // over a thread have the budget first; the encoders have what is left.
  bool keptForEncoders = false;
  try {
    file = std::make_unique<PictureFile>(plan->path);
    const PictureKind* kind = file->kind();
    keptForEncoders = !(kind && kind->sharesDecoding) && work_.budget->take();
    source = std::make_unique<RowSource>(*file, tiles, *work_.budget, &loaded.note);
    if (work_.grid)
      loaded.grid = CutOf(plan->path, *work_.grid, *source);
    if (keptForEncoders)
      work_.budget->give();
  } catch (...) {
    if (keptForEncoders)
      work_.budget->give();
    pictures.setLoad(
        p,
        {false, CaughtOutOfMemory() ? NoMemoryFor(QStringLiteral("Cannot load the picture %1"), plan->path,
                                                  QStringLiteral("there is not enough memory to decode it"))
                                    : CaughtFailure()},
        0, {});
    return;
  }
  const int tilesToWrite =
      work_.grid ? static_cast<int>(std::min<int64_t>(loaded.grid.cellCount(), work_.writableCells)) : 0;
  auto reading = std::make_shared<Reading>();
  reading->picture = p;
  reading->path = plan->path;
  reading->baseName = plan->baseName;
  reading->grid = loaded.grid;
  reading->unit = source->unit();
  reading->unitBytes = source->unitBytes();
  reading->channels = source->channels();
  reading->blocks = source->blocks();
  reading->writableCells = tilesToWrite;
  pictures.setLoad(p, {true, {}}, tilesToWrite, std::move(loaded));
  if (tilesToWrite == 0)
    return;

  // A wide grid is read a group of columns at a time, each group reading the
  // picture anew from the file it opened, so that the tiles open at once
  // stay within what the lane may hold.
  const int columns = reading->grid.columns();
  const int rowsAtOnce = reading->grid.down().mostTilesAtOnce();
  const int perPass = std::clamp(work_.tilesAtOnce / rowsAtOnce, 1, columns);
  const int passes = (columns + perPass - 1) / perPass;
  Crew crew(work_, perPass);
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return;
    crew_ = &crew;
  }
  for (int first = 0, pass = 0; first < columns; first += perPass, ++pass) {
    if (first > 0) {
      try {
        source.reset();
        source = std::make_unique<RowSource>(*file, tiles, *work_.budget, nullptr);
      } catch (...) {
        const Failure failure = CaughtFailure();
        for (int n = 0; n < tilesToWrite; ++n)
          if (n % columns >= first)
            pictures.setTile(p, n, false, failure);
        break;
      }
    }
    auto group = std::make_shared<Reading>(*reading);
    group->firstColumn = first;
    group->endColumn = std::min(columns, first + perPass);
    if (!readColumns(*source, crew, std::move(group), static_cast<double>(pass) / passes, 1.0 / passes))
      break;
  }
  crew.end();
  std::lock_guard lock(mutex_);
  crew_ = nullptr;
}

// One reading of the picture for the columns of `reading`. False when the
// lane is stopping.
bool Lane::readColumns(RowSource& source, Crew& crew, std::shared_ptr<const Reading> reading, double start,
                       double share) {
  PicturesInFlight& pictures = *work_.tiles.results;
  const int picture = reading->picture;
  const QByteArray path = reading->path;
  RowItem begin;
  begin.kind = RowItem::Kind::kBegin;
  begin.reading = std::move(reading);
  if (!crew.hand(std::move(begin)))
    return false;

  const int height = source.unitRows();
  const size_t rowBytes = static_cast<size_t>(source.unitColumns()) * static_cast<size_t>(source.unitBytes());
  const int stripRows = static_cast<int>(std::clamp<size_t>(kStripBytes / rowBytes, 1, kMaxStripRows));
  const int inUse =
      !crew.threaded()
          ? 1
          : static_cast<int>(std::clamp<size_t>(kLaneStripBytes / (rowBytes * static_cast<size_t>(stripRows)),
                                                kFewestStrips, kStrips));
  for (int y = 0; y < height;) {
    Strip* strip = crew.queue().acquireStrip(inUse);
    if (!strip)
      return false;
    const int count = std::min(stripRows, height - y);
    RowItem item;
    item.y = y;
    try {
      const size_t bytes = rowBytes * static_cast<size_t>(count);
      if (strip->pixels.capacity() > 4 * std::max(bytes, kStripBytes))
        std::vector<uint8_t>().swap(strip->pixels);  // an earlier picture's huge rows
      strip->pixels.resize(bytes);
      strip->stride = rowBytes;
      source.readRows(strip->pixels.data(), rowBytes, count);
    } catch (...) {
      crew.queue().releaseStrip(strip);
      item.kind = RowItem::Kind::kAbort;
      item.failure = CaughtOutOfMemory() ? NoMemoryFor(QStringLiteral("The picture %1 could not be decoded"),
                                                       path, QStringLiteral("there is not enough memory"))
                                         : CaughtFailure();
      return crew.hand(std::move(item));
    }
    item.kind = RowItem::Kind::kRows;
    item.count = count;
    item.strip = strip;
    if (!crew.hand(std::move(item)))
      return false;
    y += count;
    pictures.setProgress(picture, start + share * y / height);
  }
  return true;
}

}  // namespace kantorel
