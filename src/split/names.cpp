/*
 * Builds the names of the files a split writes from a picture's path: its base name, a four-digit
 * tile number counted from 1, and the tile and page paths, each joined to the folder with the
 * platform separator.
 */
#include "split/names.h"

#include "common/failure.h"

namespace kantorel {

bool HasFileNamePart(const QString& path) {
  return path.contains(QChar(kPathSeparator));
}

QString BaseNameOf(const QString& path) {
  const QString fileName = path.mid(path.lastIndexOf(QChar(kPathSeparator)) + 1);
  // A last part with no dot is the base name whole: "/p/beach" gives "beach".
  return fileName.left(fileName.indexOf(u'.') < 0 ? fileName.size() : fileName.indexOf(u'.'));
}

QString PadNumber(int number, int width) {
  QString digits = QString::number(number);
  if (digits.size() < width)
    digits.prepend(QString(width - digits.size(), u'0'));
  return digits;
}

QString TileFileName(const QString& base, int cell, const QString& extension) {
  // Cell 32766 gives tile number 32767, the last allowed; cell 32767 throws.
  if (cell + 1 > 32767)
    throw OverflowFailure();
  return base + u'_' + PadNumber(cell + 1, 4) + extension;
}

QString TilePath(const QString& folder, const QString& base, int cell, const QString& extension) {
  return folder + SeparatorText() + TileFileName(base, cell, extension);
}

QString PagePath(const QString& folder, const QString& base) {
  return folder + SeparatorText() + base + QStringLiteral(".htm");
}

}  // namespace kantorel
