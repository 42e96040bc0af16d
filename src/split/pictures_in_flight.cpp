/*
 * Keeps the record of pictures in flight that the job thread and the lanes share, under one mutex
 * and one condition variable that every state change notifies. The job hands pictures in by list
 * index and works out which earlier pictures each one must wait for. Lanes claim indices in order,
 * wait until opening is safe, then report the load outcome and each tile's outcome. The job waits
 * for those outcomes, calling `idle` now and then, and at last calls finished, which drops the
 * picture and all before it from the front of the deque; stop ends every wait.
 */
#include "split/pictures_in_flight.h"

#include <chrono>

namespace kantorel {
namespace {

// How long waitFor sleeps with nothing ready before it calls `idle`.
constexpr auto kIdleInterval = std::chrono::milliseconds(40);

// A picture that memory ran out for, said where memory may have run out:
// without memory for the words, "Out of memory".
Failure NoMemoryToSplit(const QByteArray& path) noexcept {
  // Building the message can itself allocate and throw, so the failure from CaughtFailure is
  // returned instead.
  try {
    return Failure::About(failure_number::kOutOfMemory, QStringLiteral("Cannot load the picture %1"), path,
                          QStringLiteral("there is not enough memory to split it"));
  } catch (...) {
    return CaughtFailure();
  }
}

}  // namespace

PicturesInFlight::PicturesInFlight(int count, std::function<PicturePlan(int)> plan,
                                   const QByteArray& outputFolder, std::function<void(int)> waiting)
    : count_(count),
      plan_(std::move(plan)),
      outputFolder_(fs::IdentifyFolder(outputFolder)),
      waiting_(std::move(waiting)) {}

PicturesInFlight::Picture* PicturesInFlight::find(int p) {
  // Indices below first_ are finished and dropped, and those past the end are not handed in yet;
  // both give null, and written and loadedYet count a dropped picture as done.
  return p >= first_ && p < first_ + static_cast<int>(pictures_.size())
             ? &pictures_[static_cast<size_t>(p - first_)]
             : nullptr;
}

// A picture the job has finished with is written and was loaded.
bool PicturesInFlight::written(int p) {
  const Picture* picture = find(p);
  // A loaded picture with zero tiles counts as written at once.
  return !picture || (picture->load && picture->pendingTiles == 0);
}

bool PicturesInFlight::loadedYet(int p) {
  const Picture* picture = find(p);
  return !picture || picture->load;
}

// Notes what each picture must wait for as it is handed in.
void PicturesInFlight::handInUpTo(int picture) {
  const int last = std::min(picture, count_ - 1);
  while (fed_ <= last) {  // only the job's thread changes `fed_`
    const int p = fed_;
    Picture entry;
    try {
      // When the plan throws, the picture already carries a failed load, so toDecode returns
      // nothing and the lanes skip it.
      entry.plan = plan_(p);
    } catch (...) {
      entry.load = Outcome{false, CaughtFailure()};  // the lanes pass it by
    }
    // Without an identified output folder no picture counts as read from it.
    entry.inOutput = outputFolder_ && fs::LeadsThrough(entry.plan.path, *outputFolder_);
    // Looked up before the insert below, so this is the previous picture with the base name: if
    // pictures 2 and 5 are both "beach", 5 gets 2.
    entry.sameNamesBefore = lastWithBaseName_.value(entry.plan.baseName, -1);
    entry.inOutputBefore = lastInOutput_;
    lastWithBaseName_.insert(entry.plan.baseName, p);
    if (entry.inOutput)
      lastInOutput_ = p;
    {
      std::lock_guard lock(mutex_);
      // The entry is pushed before fed_ grows, both under the lock, so claimNext never hands out
      // an index whose entry is missing.
      pictures_.push_back(std::move(entry));
      ++fed_;
    }
    changed_.notify_all();
  }
}

int PicturesInFlight::claimNext() {
  std::unique_lock lock(mutex_);
  // A lane sleeps until some picture is handed in but not yet claimed.
  changed_.wait(lock, [&] { return stopping_ || noMoreClaims_ || claimed_ >= count_ || claimed_ < fed_; });
  if (stopping_ || noMoreClaims_ || claimed_ >= count_)
    return -1;
  return claimed_++;
}

int PicturesInFlight::stopClaiming() {
  {
    std::lock_guard lock(mutex_);
    noMoreClaims_ = true;
  }
  changed_.notify_all();
  // Once noMoreClaims_ is set claimed_ cannot grow, so the value read here is final.
  std::lock_guard lock(mutex_);
  return claimed_;
}

// An earlier picture with the same names must have its tiles in place; a
// picture read from the output folder (it may be a file an earlier picture
// replaces) waits for all before it; and every picture waits until the last
// earlier one read from the output folder has opened its file.
bool PicturesInFlight::waitUntilSafeToOpen(int picture) {
  std::unique_lock lock(mutex_);
  const Picture& entry = *find(picture);
  const int sameNames = entry.sameNamesBefore;
  const int inOutputBefore = entry.inOutputBefore;
  const bool inOutput = entry.inOutput;
  const auto safe = [&] {
    return stopping_ ||
           ((sameNames < 0 || written(sameNames)) && (inOutputBefore < 0 || loadedYet(inOutputBefore)) &&
            (!inOutput || finishedByJob_ >= picture - 1));
  };
  // The callback runs with the mutex released, so other threads are not held up while it runs.
  if (!safe() && waiting_) {
    lock.unlock();
    waiting_(picture);
    lock.lock();
  }
  changed_.wait(lock, safe);
  return !stopping_;
}

std::optional<PicturePlan> PicturesInFlight::toDecode(int picture) {
  std::lock_guard lock(mutex_);
  const Picture* entry = find(picture);
  if (!entry || entry->load)
    return std::nullopt;
  return entry->plan;
}

void PicturesInFlight::setLoad(int p, Outcome outcome, int tiles, LoadedPicture loaded) {
  {
    std::lock_guard lock(mutex_);
    Picture* picture = find(p);
    if (!picture)
      return;
    picture->loaded = std::move(loaded);
    if (outcome.ok) {
      try {
        // With a failed outcome the tile lists stay empty.
        picture->tiles.assign(static_cast<size_t>(tiles), kPending);
        picture->failures.resize(static_cast<size_t>(tiles));
        picture->pendingTiles = tiles;
      } catch (const std::bad_alloc&) {
        picture->tiles = {};
        picture->failures = {};
        outcome = {false, NoMemoryToSplit(picture->plan.path)};
      }
    }
    picture->load = std::move(outcome);
  }
  changed_.notify_all();
}

void PicturesInFlight::setTile(int p, int n, bool ok, const Failure& failure) noexcept {
  {
    std::lock_guard lock(mutex_);
    Picture* picture = find(p);
    // Out-of-range cells and repeated outcomes are ignored, so pendingTiles drops exactly once per
    // tile.
    if (!picture || n < 0 || n >= static_cast<int>(picture->tiles.size()) || picture->tiles[n] != kPending)
      return;
    picture->tiles[n] = ok ? kWritten : kFailed;
    picture->failures[n] = failure;
    --picture->pendingTiles;
  }
  changed_.notify_all();
}

void PicturesInFlight::setProgress(int p, double done) {
  std::lock_guard lock(mutex_);
  if (Picture* picture = find(p))
    picture->progress = done;
}

void PicturesInFlight::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

Outcome PicturesInFlight::waitFor(const std::function<std::optional<Outcome>()>& ready,
                                  const std::function<void()>& idle) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto outcome = ready())
      return *outcome;
    // wait_for returns false only when the interval ends with nothing ready; `idle` then runs
    // unlocked, and the loop checks again.
    if (!changed_.wait_for(lock, kIdleInterval, [&] { return ready().has_value(); }) && idle) {
      lock.unlock();
      idle();
      lock.lock();
    }
  }
}

Outcome PicturesInFlight::loaded(int picture, const std::function<void()>& idle) {
  // The picture must be handed in and not finished yet, since find is used without a null check.
  return waitFor([&]() { return find(picture)->load; }, idle);
}

Outcome PicturesInFlight::tileWritten(int picture, int cell, const std::function<void()>& idle) {
  return waitFor(
      [&]() -> std::optional<Outcome> {
        const Picture& entry = *find(picture);
        switch (entry.tiles[static_cast<size_t>(cell)]) {
        case kWritten:
          return Outcome{true, {}};
        case kFailed:
          return Outcome{false, entry.failures[static_cast<size_t>(cell)]};
        default:
          return std::nullopt;
        }
      },
      idle);
}

PicturePlan PicturesInFlight::planOf(int picture) {
  std::lock_guard lock(mutex_);
  return find(picture)->plan;
}

LoadedPicture PicturesInFlight::loadedOf(int picture) {
  std::lock_guard lock(mutex_);
  return find(picture)->loaded;
}

double PicturesInFlight::progressOf(int picture) {
  std::lock_guard lock(mutex_);
  const Picture* entry = find(picture);
  return entry ? entry->progress : 0;
}

void PicturesInFlight::finished(int picture) {
  QByteArray baseName;
  {
    std::lock_guard lock(mutex_);
    // Also drops any earlier pictures still in the deque; the base name is taken only from the
    // picture named.
    while (!pictures_.empty() && first_ <= picture) {
      if (first_ == picture)
        baseName = pictures_.front().plan.baseName;
      pictures_.pop_front();
      ++first_;
    }
    finishedByJob_ = picture;
  }
  changed_.notify_all();
  // Only the job's thread uses lastWithBaseName_, so no lock is needed. The entry is removed only
  // when no later picture with that name has been handed in since.
  if (lastWithBaseName_.value(baseName, -1) == picture)
    lastWithBaseName_.remove(baseName);
}

}  // namespace kantorel
