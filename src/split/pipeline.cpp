#include "split/pipeline.h"

#include "common/failure.h"
#include "split/picture_reader.h"
#include "split/tile_writer.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kantorel {
namespace {

constexpr int kStripRows = 16;
constexpr int kStrips = 8;
constexpr auto kIdleInterval = std::chrono::milliseconds(40);

QString DescriptionOf(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const Failure*>(&e))
    return failure->description();
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return QStringLiteral("Out of memory");
  return QString::fromLocal8Bit(e.what());
}

// Each lane keeps one file open per column of the tile row it writes, so a
// wide grid needs more files open than the usual soft limit; it is raised as
// far as the system allows.
void AllowOpenFiles(rlim_t needed) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
    return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool SameFolder(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// ------------------------------------------------------------ results ----

struct SplitPipeline::Results {
  std::mutex mutex;
  std::condition_variable changed;
  struct Picture {
    std::optional<Outcome> load;
    std::vector<std::optional<Outcome>> tiles;
    int pendingTiles = 0;  // tiles still being written
    bool written = false;  // every file of the picture is in place or failed
  };
  std::vector<Picture> pictures;
  int finishedByJob = -1;
  bool stopping = false;

  void setLoad(int p, Outcome outcome, int tilesToWrite) {
    {
      std::lock_guard lock(mutex);
      Picture& picture = pictures[p];
      picture.pendingTiles = outcome.ok ? tilesToWrite : 0;
      picture.written = picture.pendingTiles == 0;
      picture.load = std::move(outcome);
    }
    changed.notify_all();
  }

  void setTile(int p, int n, Outcome outcome) {
    {
      std::lock_guard lock(mutex);
      Picture& picture = pictures[p];
      picture.tiles[n] = std::move(outcome);
      picture.written = --picture.pendingTiles == 0;
    }
    changed.notify_all();
  }
};

// -------------------------------------------------------------- items ----

struct SplitPipeline::Strip {
  std::vector<uint8_t> pixels;
  size_t stride = 0;
};

struct SplitPipeline::Item {
  enum class Kind { kBegin, kRows, kAbort, kStop };
  Kind kind = Kind::kStop;
  int picture = 0;
  int width = 0;  // kBegin
  int height = 0;
  int y = 0;  // kRows: first row of the strip; kAbort: first row not decoded
  int count = 0;
  Strip* strip = nullptr;
  QString failure;  // kAbort
};

// Hands every item to every worker, in order. An item and its strip of rows
// are recycled when the last worker is through with it; the decoder waits
// when all strips are in use, which bounds the memory a split takes.
class SplitPipeline::Queue {
public:
  explicit Queue(int consumers) : cursor_(static_cast<size_t>(consumers), 0) {
    for (int i = 0; i < kStrips; ++i) {
      strips_.push_back(std::make_unique<Strip>());
      free_.push_back(strips_.back().get());
    }
  }

  Strip* acquireStrip() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_)
      return nullptr;
    Strip* strip = free_.back();
    free_.pop_back();
    return strip;
  }

  void releaseStrip(Strip* strip) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(strip);
    }
    changed_.notify_all();
  }

  void push(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  // The consumer's next item; it stays valid until done(). Null when stopped.
  const Item* next(int consumer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || cursor_[consumer] < first_ + items_.size(); });
    if (stopped_)
      return nullptr;
    return &items_[cursor_[consumer] - first_];
  }

  void done(int consumer) {
    {
      std::lock_guard lock(mutex_);
      ++cursor_[consumer];
      const uint64_t slowest = *std::min_element(cursor_.begin(), cursor_.end());
      while (first_ < slowest) {
        if (items_.front().strip)
          free_.push_back(items_.front().strip);
        items_.pop_front();
        ++first_;
      }
    }
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  uint64_t first_ = 0;
  std::vector<uint64_t> cursor_;
  std::vector<std::unique_ptr<Strip>> strips_;
  std::vector<Strip*> free_;
  bool stopped_ = false;
};

// ------------------------------------------------------------ workers ----

// Encodes the tiles of the columns given to it (column % count == index),
// one tile row at a time, from the strips of rows the decoder hands on.
class SplitPipeline::Worker {
public:
  Worker(SplitPipeline& owner, Queue& queue, int index, int count)
      : owner_(owner), queue_(queue), index_(index), count_(count) {}

  void run() {
    while (const Item* item = queue_.next(index_)) {
      const bool stop = item->kind == Item::Kind::kStop;
      process(*item);
      queue_.done(index_);
      if (stop)
        break;
    }
  }

  void process(const Item& item) {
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
  }

private:
  const Grid& grid() const { return *owner_.settings_.grid; }
  const PicturePlan& plan() const { return owner_.pictures_[picture_]; }

  void begin(const Item& item) {
    picture_ = item.picture;
    width_ = item.width;
    height_ = item.height;
    tileRow_ = 0;
    open_.clear();
    open_.resize(static_cast<size_t>(grid().columns()));
    openRow();
  }

  void rows(const Item& item) {
    int y = item.y;
    const int end = item.y + item.count;
    while (y < end) {
      const int rowEnd = grid().rowStart(tileRow_ + 1, height_);
      const int take = std::min(end, rowEnd) - y;
      const uint8_t* first = item.strip->pixels.data() + item.strip->stride * static_cast<size_t>(y - item.y);
      for (int c = 0; c < grid().columns(); ++c) {
        if (!open_[c])
          continue;
        const size_t x = static_cast<size_t>(grid().columnStart(c, width_)) * 3;
        try {
          open_[c]->writeRows(first + x, item.strip->stride, take);
        } catch (const std::exception& e) {
          failTile(c, e);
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

  // The picture broke off: the tiles being written and those of the rows
  // below fail; tiles already finished stay.
  void abort(const QString& failure) {
    for (int c = 0; c < grid().columns(); ++c) {
      if (open_[c]) {
        open_[c].reset();
        publish(cell(tileRow_, c), {false, failure});
      }
    }
    for (int r = tileRow_ + 1; r < grid().rows(); ++r)
      for (int c = index_; c < grid().columns(); c += count_)
        if (!plan().tilePaths[cell(r, c)].isEmpty())
          publish(cell(r, c), {false, failure});
  }

  void openRow() {
    for (int c = index_; c < grid().columns(); c += count_) {
      const int n = cell(tileRow_, c);
      const QString& path = plan().tilePaths[n];
      if (path.isEmpty())
        continue;
      const CellRect rect = grid().cell(n, width_, height_);
      try {
        open_[c] = owner_.settings_.format == TileFormat::kBmp
                       ? OpenBmpTile(path, rect.width, rect.height)
                       : OpenJpegTile(path, rect.width, rect.height, owner_.settings_.quality);
      } catch (const std::exception& e) {
        failTile(c, e);
      }
    }
  }

  void finishRow() {
    for (int c = 0; c < grid().columns(); ++c) {
      if (!open_[c])
        continue;
      try {
        open_[c]->finish();
        open_[c].reset();
        publish(cell(tileRow_, c), {true, {}});
      } catch (const std::exception& e) {
        failTile(c, e);
      }
    }
  }

  void failTile(int column, const std::exception& e) {
    open_[column].reset();
    QString failure = DescriptionOf(e);
    if (owner_.settings_.format == TileFormat::kJpg && dynamic_cast<const std::bad_alloc*>(&e))
      failure = QStringLiteral("Cannot save the image. GDI+ Error:%1").arg(gdiplus_status::kOutOfMemory);
    publish(cell(tileRow_, column), {false, failure});
  }

  int cell(int row, int column) const { return row * grid().columns() + column; }
  void publish(int n, Outcome outcome) { owner_.results_->setTile(picture_, n, std::move(outcome)); }

  SplitPipeline& owner_;
  Queue& queue_;
  int index_;
  int count_;
  int picture_ = -1;
  int width_ = 0;
  int height_ = 0;
  int tileRow_ = 0;
  std::vector<std::unique_ptr<TileEncoder>> open_;
};

// -------------------------------------------------------------- lanes ----

// A decoding thread and the workers that encode what it decodes. Lanes take
// pictures in list order, each the next one nobody has taken yet.
class SplitPipeline::Lane {
public:
  Lane(SplitPipeline& owner, int workers) : queue_(workers) {
    for (int i = 0; i < workers; ++i)
      workers_.push_back(std::make_unique<Worker>(owner, queue_, i, workers));
  }

  ~Lane() {
    queue_.stop();
    for (auto& thread : threads_)
      thread.join();
  }

  void start(SplitPipeline& owner) {
    threaded_ = true;
    for (auto& worker : workers_)
      threads_.emplace_back([w = worker.get()] { w->run(); });
    threads_.emplace_back([this, &owner] { decodeAll(owner); });
  }

  void stop() { queue_.stop(); }

  Strip* acquireStrip() { return queue_.acquireStrip(); }
  void releaseStrip(Strip* strip) { queue_.releaseStrip(strip); }

  // Hands an item to the workers: through the queue, or at once when the
  // lane has no threads of its own.
  void hand(Item item) {
    if (threaded_) {
      queue_.push(std::move(item));
      return;
    }
    workers_[0]->process(item);
    if (item.strip)
      queue_.releaseStrip(item.strip);
  }

private:
  void decodeAll(SplitPipeline& owner) {
    const int count = static_cast<int>(owner.pictures_.size());
    for (int p = owner.nextPicture_++; p < count; p = owner.nextPicture_++) {
      if (!owner.waitUntilSafeToOpen(p))
        break;
      owner.decodePicture(p, *this);
    }
    queue_.push(Item{});
  }

  Queue queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  bool threaded_ = false;
};

// ----------------------------------------------------------- pipeline ----

int SplitPipeline::DefaultThreads() {
  if (const char* value = std::getenv("KANTOREL_THREADS")) {
    const int threads = std::atoi(value);
    if (threads >= 1)
      return threads;
  }
  return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

SplitPipeline::SplitPipeline(PipelineSettings settings, std::vector<PicturePlan> pictures)
    : settings_(std::move(settings)), pictures_(std::move(pictures)), results_(std::make_unique<Results>()) {
  const int count = static_cast<int>(pictures_.size());
  results_->pictures.resize(pictures_.size());
  previousWithSameNames_.assign(pictures_.size(), -1);
  QHash<QString, int> lastWithPage;
  for (int p = 0; p < count; ++p) {
    results_->pictures[p].tiles.resize(pictures_[p].tilePaths.size());
    if (auto at = lastWithPage.find(pictures_[p].pagePath); at != lastWithPage.end())
      previousWithSameNames_[p] = *at;
    lastWithPage.insert(pictures_[p].pagePath, p);
  }

  // One thread: a single lane without threads, run from pictureLoaded().
  // Otherwise a lane per core while there are pictures for them; a single
  // lane gives its spare cores to encoding.
  if (settings_.threads <= 1) {
    if (settings_.grid)
      AllowOpenFiles(static_cast<rlim_t>(settings_.grid->columns()) + 256);
    lanes_.push_back(std::make_unique<Lane>(*this, 1));
    return;
  }
  // Encoders are shared out by column, so more workers than columns would
  // only wait.
  const int lanes = std::clamp(count, 1, settings_.threads);
  const int columns = settings_.grid ? settings_.grid->columns() : 1;
  const int workers = std::clamp(settings_.threads - lanes, 1, columns);
  if (settings_.grid)
    AllowOpenFiles(static_cast<rlim_t>(lanes) * static_cast<rlim_t>(settings_.grid->columns()) + 256);
  for (int i = 0; i < lanes; ++i)
    lanes_.push_back(std::make_unique<Lane>(*this, workers));
  for (auto& lane : lanes_)
    lane->start(*this);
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

bool SplitPipeline::readsFromOutputFolder(int picture) const {
  struct stat out {};
  if (::stat(QFile::encodeName(settings_.outputFolder).constData(), &out) != 0)
    return false;
  char resolved[PATH_MAX];
  if (!::realpath(QFile::encodeName(pictures_[picture].path).constData(), resolved))
    return false;
  if (char* slash = std::strrchr(resolved, '/'))
    slash[slash == resolved ? 1 : 0] = '\0';
  struct stat in {};
  return ::stat(resolved, &in) == 0 && SameFolder(in, out);
}

// A picture is opened only once nothing written before it in the list can
// still change what it reads or writes: an earlier picture with the same
// names must have its tiles in place, and a picture in the output folder (it
// may be a file an earlier picture replaces) waits for all before it.
bool SplitPipeline::waitUntilSafeToOpen(int picture) {
  const int previous = previousWithSameNames_[picture];
  const bool inOutput = picture > 0 && readsFromOutputFolder(picture);
  std::unique_lock lock(results_->mutex);
  results_->changed.wait(lock, [&] {
    return results_->stopping || ((previous < 0 || results_->pictures[previous].written) &&
                                  (!inOutput || results_->finishedByJob >= picture - 1));
  });
  return !results_->stopping;
}

void SplitPipeline::decodePicture(int p, Lane& lane) {
  const PicturePlan& plan = pictures_[p];
  const int tilesToWrite = settings_.grid ? static_cast<int>(std::count_if(plan.tilePaths.begin(), plan.tilePaths.end(),
                                                                           [](const QString& path) { return !path.isEmpty(); }))
                                          : 0;
  std::unique_ptr<PictureReader> reader;
  try {
    reader = OpenPicture(plan.path);
    const auto& grid = settings_.grid;
    if (grid && !grid->fits(reader->width(), reader->height()))
      ThrowLoadFailure(plan.path, QStringLiteral("it is %1 × %2 pixels, too small to cut into %3 rows and %4 columns")
                                      .arg(reader->width())
                                      .arg(reader->height())
                                      .arg(grid->rows())
                                      .arg(grid->columns()));
  } catch (const std::bad_alloc&) {
    results_->setLoad(p, {false, QStringLiteral("Cannot load the picture %1: there is not enough memory to decode it")
                                     .arg(plan.path)}, 0);
    return;
  } catch (const std::exception& e) {
    results_->setLoad(p, {false, DescriptionOf(e)}, 0);
    return;
  }
  results_->setLoad(p, {true, {}}, tilesToWrite);
  if (tilesToWrite == 0)
    return;

  const int width = reader->width();
  const int height = reader->height();
  Item begin;
  begin.kind = Item::Kind::kBegin;
  begin.picture = p;
  begin.width = width;
  begin.height = height;
  lane.hand(std::move(begin));

  for (int y = 0; y < height;) {
    Strip* strip = lane.acquireStrip();
    if (!strip)
      return;
    const int count = std::min(kStripRows, height - y);
    Item item;
    item.picture = p;
    item.y = y;
    try {
      strip->stride = static_cast<size_t>(width) * 3;
      strip->pixels.resize(strip->stride * kStripRows);
      reader->readRows(strip->pixels.data(), strip->stride, count);
    } catch (const std::exception& e) {
      lane.releaseStrip(strip);
      item.kind = Item::Kind::kAbort;
      item.failure = dynamic_cast<const std::bad_alloc*>(&e)
                         ? QStringLiteral("The picture %1 could not be decoded: there is not enough memory").arg(plan.path)
                         : DescriptionOf(e);
      lane.hand(std::move(item));
      return;
    }
    item.kind = Item::Kind::kRows;
    item.count = count;
    item.strip = strip;
    lane.hand(std::move(item));
    y += count;
  }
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
  if (settings_.threads <= 1) {
    while (inlineDecoded_ < picture)
      decodePicture(++inlineDecoded_, *lanes_.front());
  }
  return waitFor([&]() { return results_->pictures[picture].load; }, idle);
}

Outcome SplitPipeline::tileWritten(int picture, int cell, const std::function<void()>& idle) {
  return waitFor([&]() { return results_->pictures[picture].tiles[cell]; }, idle);
}

void SplitPipeline::pictureFinished(int picture) {
  {
    std::lock_guard lock(results_->mutex);
    results_->finishedByJob = picture;
  }
  results_->changed.notify_all();
}

}  // namespace kantorel
