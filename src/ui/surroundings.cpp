#include "ui/surroundings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kantorel {

QString MachineSurroundings::programFolder() const {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

double MachineSurroundings::timeOfDay() const {
  return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

void MachineSurroundings::randomize(double seed) {
  // Milliseconds, so that two starts in the same second draw differently.
  engine_.seed(static_cast<std::mt19937::result_type>(std::llround(seed * 1000)));
}

double MachineSurroundings::randomFraction() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
}

void MachineSurroundings::handleEvents(double seconds) {
  // A short event loop rather than a bare pass over pending events: between
  // events the thread sleeps in the event loop instead of spinning, and it
  // wakes often enough for the caller to look at the clock again.
  constexpr int kLongestNap = 50;  // milliseconds
  const int nap = std::clamp(static_cast<int>(std::ceil(seconds * 1000)), 1, kLongestNap);
  QEventLoop loop;
  QTimer::singleShot(nap, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

double SecondsBetween(double start, double now) {
  const double elapsed = now - start;
  return elapsed < 0 ? elapsed + kSecondsPerDay : elapsed;
}

void WaitSeconds(Surroundings& surroundings, double seconds) {
  const double start = surroundings.timeOfDay();
  for (double elapsed = 0; elapsed < seconds; elapsed = SecondsBetween(start, surroundings.timeOfDay()))
    surroundings.handleEvents(seconds - elapsed);
}

}  // namespace kantorel
