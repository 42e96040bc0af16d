#pragma once

#include <QString>
#include <random>

namespace kantorel {

// What the window takes from the machine it runs on, besides its dialogs and
// its settings: the program folder, where the files beside the program lie;
// the time of day; random fractions; and waiting while window events are
// handled. The window uses the machine's own; tests stand in their own, so
// that nothing depends on where a test runs, on the hour or on luck.
class Surroundings {
public:
  virtual ~Surroundings() = default;

  // The folder that holds the program's executable, without a final
  // separator.
  virtual QString programFolder() const = 0;

  // The local time of day in seconds since midnight, fractions included.
  virtual double timeOfDay() const = 0;

  // Starts the sequence of random fractions afresh from `seed`.
  virtual void randomize(double seed) = 0;

  // The next random fraction r, 0 <= r < 1.
  virtual double randomFraction() = 0;

  // Handles the window events that are pending, and those that arrive
  // within about `seconds`, then returns.
  virtual void handleEvents(double seconds) = 0;
};

// The machine's own: the executable's folder, the system clock, a seeded
// pseudo-random generator and the application's event loop.
class MachineSurroundings final : public Surroundings {
public:
  QString programFolder() const override;
  double timeOfDay() const override;
  void randomize(double seed) override;
  double randomFraction() override;
  void handleEvents(double seconds) override;

private:
  std::mt19937 engine_{std::random_device{}()};
};

inline constexpr double kSecondsPerDay = 24 * 60 * 60;

// The seconds from `start` to `now`, two times of day. A clock that passed
// midnight in between has started again from 0; a clock put back (summer
// time ending) counts as having gone round a whole day, so a wait never
// outlasts a jump of the clock.
double SecondsBetween(double start, double now);

// Waits `seconds`, measured against the time of day, while window events
// keep being handled: the thread is never blocked, so windows stay
// responsive during the wait.
void WaitSeconds(Surroundings& surroundings, double seconds);

}  // namespace kantorel
