#pragma once

#include "split/base/grid.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <stop_token>

// A picture made small enough to show whole on a screen, with the grid it
// would be cut with. The picture is never held at its full size: a JPEG is
// decoded at a reduced scale, the other kinds a strip of rows at a time,
// each strip shrunk as it arrives.
namespace kantorel {

struct PreviewPicture {
  QImage image;    // the picture shrunk to fit the bounds asked for; null when reading was stopped
  QSize fullSize;  // the picture's own size, in which the grid's cut lines are reckoned
};

// The largest size with the proportions of `picture` that fits in `bounds`,
// never larger than the picture itself and never less than one pixel a side.
QSize FittedSize(QSize picture, QSize bounds);

// Reads the picture at `path` shrunk to FittedSize(its size, bounds), upright
// and laid on white as the split sees it, each pixel the average of the
// pixels it stands for. Fails as the split's loading does, naming the file.
// Between strips it looks at `stop`, and once a stop is asked for it returns
// at once with a null image.
PreviewPicture ReadPreviewPicture(const QByteArray& path, QSize bounds, std::stop_token stop = {});

// The grid "Start Splitting" cuts with for these rows and columns texts, read
// as it reads them; none when it would refuse them or cannot form the grid.
std::optional<Grid> GridOfOptionTexts(const QString& rows, const QString& columns);

}  // namespace kantorel
