/*
 * Small start-up helpers: the desktop folder with a trailing separator, an existence test that
 * never throws, centring arithmetic, a random draw that sometimes opens the home page, and finding
 * the skin file. Most work only on the paths and geometry they are given; OpenHomePageAtRandom
 * reseeds the surroundings' random source before it draws.
 */
#include "ui/shell_utilities.h"

#include "common/paths.h"
#include "kantorel/config.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cmath>

namespace kantorel {

QString DesktopFolder() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Without a desktop location the home folder is used.
  if (desktop.isEmpty())
    desktop = QDir::homePath();
  desktop = QDir::toNativeSeparators(desktop);
  // The root already ends with the separator; nothing else does.
  if (!desktop.endsWith(kPathSeparator))
    desktop += kPathSeparator;
  return desktop;
}

bool FileExists(const QString& path) noexcept {
  try {
    if (path.isEmpty())
      return false;
    // Something is there when its modification time can be read; a folder's
    // can, a dangling link's cannot.
    const QFileInfo info(path);
    return info.exists() && info.lastModified().isValid();
  } catch (...) {
    return false;
  }
}

QPoint CenteredTopLeft(const QRect& screen, const QSize& window) {
  // floor rather than integer division, so a negative spare rounds down: a spare of -5 gives -3,
  // not -2, and the window reaches further left or up.
  const auto half = [](int spare) { return static_cast<int>(std::floor(spare / 2.0)); };
  return QPoint(screen.x() + half(screen.width() - window.width()),
                screen.y() + half(screen.height() - window.height()));
}

int DrawnNumber(double fraction) {
  // A fraction of 0.06 gives floor(6) + 1 = 7; 0.999 gives 100, so 0 <= r < 1 covers 1 to 100.
  return static_cast<int>(std::floor(fraction * 100)) + 1;
}

void OpenHomePageAtRandom(Surroundings& surroundings, Prompts& opener) {
  constexpr int kLuckyNumber = 7;
  // Reseeding with the time of day before each draw makes the draw differ between starts.
  surroundings.randomize(surroundings.timeOfDay());
  if (DrawnNumber(surroundings.randomFraction()) == kLuckyNumber)
    opener.openLocation(QString::fromUtf8(config::kHomePage));
}

QString SkinFilePath(const QString& programFolder) {
  const QString path =
      programFolder + kPathSeparator + QStringLiteral("x") + kPathSeparator + QStringLiteral("o.cjs");
  const QFileInfo info(path);
  // A folder, a hidden file or nothing at that path all give empty text.
  return info.isFile() && !info.isHidden() ? path : QString();
}

}  // namespace kantorel
