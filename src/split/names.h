#pragma once

#include "common/paths.h"

#include <QString>

// Names of the files a split writes: the base name taken from the picture's
// path, the four-digit tile numbers, and the tile and page paths.
namespace kantorel {

// True when the path holds at least one separator, so that it has a file
// name part of its own.
bool HasFileNamePart(const QString& path);

// Everything before the first "." of the last part of the path:
// "/p/beach.day.2.jpg" gives "beach", "/p/.beach.png" gives "".
QString BaseNameOf(const QString& path);

// The decimal digits of `number` with leading zeros up to `width`
// characters; longer numbers are left whole.
QString PadNumber(int number, int width);

// base + "_" + tile number of cell n + extension. Tile numbers are 16-bit:
// cell 32767 and later fail with "Overflow".
QString TileFileName(const QString& base, int cell, const QString& extension);

// folder + separator + the tile's file name.
QString TilePath(const QString& folder, const QString& base, int cell, const QString& extension);

// folder + separator + base + ".htm".
QString PagePath(const QString& folder, const QString& base);

inline const QString kBmpExtension = QStringLiteral(".bmp");
inline const QString kJpgExtension = QStringLiteral(".jpg");

}  // namespace kantorel
