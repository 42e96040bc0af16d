#pragma once

#include "common/paths.h"

#include <QByteArray>
#include <QString>

// Names of the files a split writes: the base name taken from the picture's
// path, the four-digit tile numbers, and the tile and page paths. Paths are
// bytes, joined exactly as given.
namespace kantorel {

// True when the path holds at least one separator, so that it has a file
// name part of its own.
bool HasFileNamePart(const QByteArray& path);

// Everything before the first "." of the last part of the path:
// "/p/beach.day.2.jpg" gives "beach", "/p/.beach.png" gives "".
QByteArray BaseNameOf(const QByteArray& path);

// The decimal digits of `number` with leading zeros up to `width`
// characters; longer numbers are left whole.
QString PadNumber(int number, int width);

// base + "_" + tile number of cell n + extension. Tile numbers are 16-bit:
// cell 32767 and later fail with "Overflow".
QByteArray TileFileName(const QByteArray& base, int cell, const char* extension);

// folder + separator + the tile's file name.
QByteArray TilePath(const QByteArray& folder, const QByteArray& base, int cell, const char* extension);

// folder + separator + base + ".htm".
QByteArray PagePath(const QByteArray& folder, const QByteArray& base);

}  // namespace kantorel
