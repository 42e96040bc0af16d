/*
 * Builds the names a split writes from byte paths: the base name after the last separator up to
 * its first dot, tile names numbered from one, and tile and page paths joined with the separator.
 */
#include "split/base/names.h"

#include "common/conversions.h"
#include "common/failure.h"

namespace kantorel {

bool HasFileNamePart(const QByteArray& path) {
  return path.contains(kPathSeparatorByte);
}

QByteArray BaseNameOf(const QByteArray& path) {
  // With no separator, lastIndexOf gives -1, so mid(0) keeps the whole path as the file name.
  const QByteArray fileName = path.mid(path.lastIndexOf(kPathSeparatorByte) + 1);
  const qsizetype dot = fileName.indexOf('.');
  return dot < 0 ? fileName : fileName.left(dot);
}

QString PadNumber(int number, int width) {
  return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

QByteArray TileFileName(const QByteArray& base, int cell, const char* extension) {
  // Tiles are numbered from one, so cell 0 is written as "_0001".
  if (cell + 1 > kCounterLimit)
    throw OverflowFailure();
  return base + '_' + PadNumber(cell + 1, 4).toLatin1() + extension;
}

QByteArray TilePath(const QByteArray& folder, const QByteArray& base, int cell, const char* extension) {
  return folder + kPathSeparatorByte + TileFileName(base, cell, extension);
}

QByteArray PagePath(const QByteArray& folder, const QByteArray& base) {
  return folder + kPathSeparatorByte + base + ".htm";
}

}  // namespace kantorel
