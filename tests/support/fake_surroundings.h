#pragma once

#include "ui/surroundings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace kantorel::test {

// Surroundings of a test's own: an empty program folder of its own, a clock
// that moves on only while events are handled, and random fractions that
// are whatever the test says.
class FakeSurroundings : public Surroundings {
public:
  QTemporaryDir folder;
  double now = 12 * 3600;  // noon
  double tick = 0.25;      // seconds that pass each time events are handled
  double fraction = 0.5;   // every fraction drawn
  std::vector<double> seeds;
  int fractionsDrawn = 0;
  int waits = 0;
  std::function<void()> onWait;  // runs at each wait, before the clock moves
  static constexpr int kMostWaits = 100000;

  QString programFolder() const override { return QDir::toNativeSeparators(folder.path()); }
  double timeOfDay() const override { return now; }
  void randomize(double seed) override { seeds.push_back(seed); }
  double randomFraction() override {
    ++fractionsDrawn;
    return fraction;
  }
  void handleEvents(double /*seconds*/) override {
    QCoreApplication::processEvents();
    // A wait that would never end fails instead of hanging the test.
    if (++waits > kMostWaits)
      throw std::runtime_error("the wait does not end");
    if (onWait)
      onWait();
    now = std::fmod(now + tick, kSecondsPerDay);
  }

  // A path below the program folder.
  QString path(const QString& relative) const { return folder.filePath(relative); }
};

}  // namespace kantorel::test
