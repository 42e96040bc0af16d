#include "common/shell_utilities.h"

#include "split/names.h"

#include <QDir>
#include <QStandardPaths>

namespace kantorel {

QString DesktopFolder() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty())
    desktop = QDir::homePath();
  desktop = QDir::toNativeSeparators(desktop);
  // The root already ends with the separator; nothing else does.
  if (!desktop.endsWith(kPathSeparator))
    desktop += kPathSeparator;
  return desktop;
}

}  // namespace kantorel
