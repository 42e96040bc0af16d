#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

// The one way the engine runs work on another thread. A split is given a
// number of threads; every thread it starts beyond the caller's, for its
// lanes, its encoders or a reader's work ahead, is taken from that budget
// and given back when it ends. A thread that the budget or the system
// refuses is never a failure: the work is then done on the thread that
// asked, with the same result.
namespace kantorel {

class ThreadBudget {
public:
  explicit ThreadBudget(int threads = 0) : left_(threads) {}
  ThreadBudget(const ThreadBudget&) = delete;
  ThreadBudget& operator=(const ThreadBudget&) = delete;

  // One thread of the budget; false when none is left.
  bool take() {
    int left = left_.load();
    while (left > 0)
      if (left_.compare_exchange_weak(left, left - 1))
        return true;
    return false;
  }
  void give() { ++left_; }
  int left() const { return left_.load(); }

  // For tests: the system refuses every thread started from this budget,
  // as it does when a process limit is reached.
  void refuseThreads() { refuse_ = true; }
  bool refusesThreads() const { return refuse_; }

private:
  std::atomic<int> left_;
  bool refuse_ = false;
};

// Work on a thread of the budget. start() is false when the budget has no
// thread left or the system refuses one: the work has not begun, and the
// owner does it itself. A failure that ends the work is kept and thrown
// again by join(); dropping a running helper asks its work to stop (through
// the stop token) and waits for it.
class HelperThread {
public:
  HelperThread() = default;
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;
  ~HelperThread() { stop(); }

  bool start(ThreadBudget& budget, std::function<void(std::stop_token)> work) {
    if (thread_.joinable() || !budget.take())
      return false;
    try {
      if (budget.refusesThreads())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      thread_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        try {
          work(stop);
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (...) {  // refused by the system, or no memory for the work
      budget.give();
      return false;
    }
    budget_ = &budget;
    return true;
  }

  bool started() const { return thread_.joinable(); }

  // Asks the work to stop, without waiting.
  void requestStop() { thread_.request_stop(); }

  // Waits for the work to end and throws its failure, if it failed.
  void join() {
    wait();
    if (std::exception_ptr failure = std::exchange(failure_, nullptr))
      std::rethrow_exception(failure);
  }

  // Asks the work to stop and waits for it; its failure is dropped.
  void stop() noexcept {
    thread_.request_stop();
    wait();
    failure_ = nullptr;
  }

private:
  void wait() noexcept {
    if (!thread_.joinable())
      return;
    thread_.join();
    budget_->give();
    budget_ = nullptr;
  }

  std::jthread thread_;
  ThreadBudget* budget_ = nullptr;
  std::exception_ptr failure_;
};

// A bounded hand-off from one side to another: values in the order they
// were put, then the end, or the failure that ended the putting side, which
// take() throws in place of the value that did not come. Either side may
// give up (stop()): put() then answers false and take() nothing.
template <class T>
class Handoff {
public:
  explicit Handoff(size_t most) : most_(most < 1 ? 1 : most) {}

  // Waits while the hand-off is full; false once it was stopped.
  bool put(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || values_.size() < most_; });
    if (stopped_)
      return false;
    values_.push_back(std::move(value));
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  // Nothing more will be put; `failure`, if set, is why.
  void close(std::exception_ptr failure = nullptr) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      failure_ = failure;
    }
    changed_.notify_all();
  }

  // The next value; none at the end or once stopped. Throws the putting
  // side's failure once the values put before it are taken.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || closed_ || !values_.empty(); });
    if (stopped_)
      return std::nullopt;
    if (values_.empty() && failure_)
      std::rethrow_exception(failure_);
    return first(lock);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

private:
  // Takes the first value waiting, if any.
  std::optional<T> first(std::unique_lock<std::mutex>& lock) {
    if (values_.empty())
      return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return value;
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> values_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// Values made one after another by `make` (none: the end), taken in order:
// made up to `most` ahead on a helper thread of the budget, or, when it has
// none, made by take() itself as they are asked for. Either way the same
// values come in the same order, and a failure of `make` is thrown by take()
// where its value would have come.
template <class T>
class MadeAhead {
public:
  using Maker = std::function<std::optional<T>()>;

  MadeAhead(ThreadBudget& budget, size_t most, Maker make) : make_(std::move(make)), ahead_(most) {
    helper_.start(budget, [this](std::stop_token stop) { run(stop); });
  }
  ~MadeAhead() {
    ahead_.stop();
    helper_.stop();
  }

  bool ahead() const { return helper_.started(); }

  std::optional<T> take() {
    if (!helper_.started())
      return ended_ ? std::nullopt : madeHere();
    return ahead_.take();
  }

private:
  std::optional<T> madeHere() {
    std::optional<T> value = make_();
    ended_ = !value;
    return value;
  }

  void run(std::stop_token stop) {
    try {
      while (!stop.stop_requested()) {
        std::optional<T> value = make_();
        if (!value)
          break;
        if (!ahead_.put(std::move(*value)))
          return;
      }
      ahead_.close();
    } catch (...) {
      ahead_.close(std::current_exception());
    }
  }

  Maker make_;
  Handoff<T> ahead_;
  bool ended_ = false;
  HelperThread helper_;  // last: stopped before what its work uses goes
};

}  // namespace kantorel
