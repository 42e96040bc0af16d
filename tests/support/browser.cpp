/*
 * Gives tests the Chromium program found on the search path and the switches for a headless run
 * with its own profile in a window of a fixed pixel size.
 */
#include "support/browser.h"

#include <QStandardPaths>

namespace kantorel::test {

QString ChromiumProgram() {
  // findExecutable searches PATH and returns an empty string when no executable of that name
  // exists.
  return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

QStringList HeadlessChromium(const QString& profile, int width, int height) {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile,
          "--hide-scrollbars",
          "--force-device-scale-factor=1",
          QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
}

}  // namespace kantorel::test
