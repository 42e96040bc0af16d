#pragma once

#include <QFont>
#include <QImage>

// The program's own face: its icon and the picture of its splash window.
namespace kantorel::assets {

// The application icon: a small landscape cut into a grid of tiles on a
// rounded card, one tile lifted off. Square, `size` pixels, ARGB32. Small
// sizes get fewer tiles so that the grid still reads.
QImage DrawAppIcon(int size);

// The splash picture: the product title, what the program does, and a
// picture coming apart into tiles. The bottom strip is left plain, since the
// splash window lays its check box over it. At a `scale` of 2 the same
// picture is drawn on twice the pixels each way, for screens that show two
// pixels to a pixel.
QImage DrawSplash(int width, int height, int scale = 1);

// The title face: Liberation Sans when installed, otherwise the nearest sans
// serif the system has.
QFont TitleFont(int pixelSize, QFont::Weight weight);

}  // namespace kantorel::assets
