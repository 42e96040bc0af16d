#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

// How a decoder hands strips of rows to the encoders of one lane. Every item
// goes to every consumer, in the order it was pushed; a strip comes back to
// the decoder only when the last consumer is through with the item that
// carries it. The decoder waits when all strips are in use and when the ring
// of items is full, so the memory of a lane is bounded and nothing is taken
// while items move.
//
// Besides items, the queue holds tasks: work that any thread of the lane may
// do (a tile whose encoder works once its last row has come). A thread that
// would wait for a strip, for room or for an item does a waiting task
// instead, so that the lane's threads share that work.
namespace kantorel {

struct Strip {
  std::vector<uint8_t> pixels;
  size_t stride = 0;
};

// `Item` is a movable value with a member `Strip* strip` (null when the item
// carries no rows).
template <class Item>
class StripQueue {
public:
  StripQueue(int consumers, int strips)
      : ring_(static_cast<size_t>(strips) + kSpareItems), cursor_(static_cast<size_t>(consumers), 0) {
    for (int i = 0; i < strips; ++i) {
      strips_.push_back(std::make_unique<Strip>());
      free_.push_back(strips_.back().get());
    }
  }

  int freeStrips() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(free_.size());
  }

  // A free strip, once fewer than `inUse` are out; null when stopped.
  Strip* acquireStrip(int inUse) {
    std::unique_lock lock(mutex_);
    waitDoingTasks(lock, [&] { return stopped_ || (!free_.empty() && out_ < inUse); });
    if (stopped_)
      return nullptr;
    Strip* strip = free_.back();
    free_.pop_back();
    ++out_;
    return strip;
  }

  // Gives back a strip that was never pushed.
  void releaseStrip(Strip* strip) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(strip);
      --out_;
    }
    changed_.notify_all();
  }

  // False when stopped.
  bool push(Item item) {
    std::unique_lock lock(mutex_);
    waitDoingTasks(lock, [&] { return stopped_ || end_ - first_ < ring_.size(); });
    if (stopped_)
      return false;
    ring_[end_ % ring_.size()] = std::move(item);
    ++end_;
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  // The consumer's next item; it stays valid until done(). Null when stopped.
  const Item* next(int consumer) {
    std::unique_lock lock(mutex_);
    waitDoingTasks(lock, [&] { return stopped_ || cursor_[consumer] < end_; });
    if (stopped_)
      return nullptr;
    return &*ring_[cursor_[consumer] % ring_.size()];
  }

  void done(int consumer) {
    {
      std::lock_guard lock(mutex_);
      ++cursor_[consumer];
      uint64_t slowest = cursor_.front();
      for (const uint64_t c : cursor_)
        slowest = c < slowest ? c : slowest;
      for (; first_ < slowest; ++first_) {
        std::optional<Item>& slot = ring_[first_ % ring_.size()];
        if (slot->strip) {
          free_.push_back(slot->strip);
          --out_;
        }
        slot.reset();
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

  // At most this many tasks are done at once; 0: no limit.
  void limitTasks(int most) {
    std::lock_guard lock(mutex_);
    mostRunning_ = most;
  }

  // Adds a task; it must not throw.
  void addTask(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }

  // Does waiting tasks until none is left waiting; with `all`, also waits
  // for those that other threads are doing. Once stopped, does none.
  void doTasks(bool all) {
    std::unique_lock lock(mutex_);
    waitDoingTasks(lock, [&] { return stopped_ || (tasks_.empty() && (!all || running_ == 0)); });
  }

  // Does waiting tasks until no more than `most` are left waiting.
  void doTasksUntilWaiting(size_t most) {
    std::unique_lock lock(mutex_);
    waitDoingTasks(lock, [&] { return stopped_ || tasks_.size() <= most; });
  }

  // Does tasks as they come until `stop` is asked for or the queue stops:
  // the work of a thread that only helps with tasks.
  void runTasks(std::stop_token stop) {
    const std::stop_callback wake(stop, [this] {
      { std::lock_guard lock(mutex_); }
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    waitDoingTasks(lock, [&] { return stopped_ || stop.stop_requested(); });
  }

private:
  // Waits until `ready`, doing waiting tasks meanwhile.
  template <class Ready>
  void waitDoingTasks(std::unique_lock<std::mutex>& lock, Ready ready) {
    const auto canTake = [&] { return !tasks_.empty() && (mostRunning_ == 0 || running_ < mostRunning_); };
    for (;;) {
      changed_.wait(lock, [&] { return ready() || canTake(); });
      if (ready())
        return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      --running_;
      changed_.notify_all();
    }
  }

  static constexpr size_t kSpareItems = 8;  // items without rows between strips

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Item>> ring_;
  uint64_t first_ = 0;  // oldest item some consumer still needs
  uint64_t end_ = 0;    // one past the newest item
  std::vector<uint64_t> cursor_;
  std::vector<std::unique_ptr<Strip>> strips_;
  std::vector<Strip*> free_;
  int out_ = 0;  // strips taken and not yet back
  bool stopped_ = false;
  std::deque<std::function<void()>> tasks_;
  int running_ = 0;  // tasks being done
  int mostRunning_ = 0;
};

}  // namespace kantorel
