#pragma once

#include "split/pyramid/pyramid_builder.h"
#include "split/pyramid/pyramid_shape.h"

#include <QByteArray>

// The page that shows a pyramid: OpenSeadragon, from viewer/ beside the
// page, zooming and panning over the tiles. Everything the viewer needs to
// know of the pyramid (its size, tile size, overlap, levels, layout, where
// the tiles are, and which were left out as blank) is written into the
// page, so it fetches no file before the tiles and opens from the disk
// (file://) as from a server. Tiles are named relative to the page, so the
// folder keeps working when it is moved or zipped.
//
// A blank tile is drawn as a one-pixel picture of the background made in
// the page, never asked for as a file. The address may end with
// #x,y,w,h (in the picture's pixels) to open on that part of the picture;
// the page keeps it up to date as the view moves, so it can be passed on.
// Tiles that could not be loaded are counted in the page's title.
namespace kantorel {

// The folder beside the page that holds the viewer's files, and the files.
inline constexpr char kViewerFolder[] = "viewer";
inline constexpr char kViewerScript[] = "openseadragon.min.js";
inline constexpr char kViewerLicence[] = "LICENSE.txt";

QByteArray PyramidPage(const PyramidShape& shape, const PyramidNames& names, const Background& background,
                       const BlankTiles& blanks);

}  // namespace kantorel
