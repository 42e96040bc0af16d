/*
 * Builds the single HTML page that shows one pyramid in OpenSeadragon. PyramidPage gathers the
 * pyramid's size, tile size, overlap, level count, layout, tile folder, tile extension, background
 * colour and blank-tile bits into one JSON object. That object is placed in a script element of
 * type application/json. The page's own script parses it and turns each tile request into a file
 * name for the layout, or into a one-pixel background picture for a blank tile. The helpers above
 * PyramidPage each render one of those JSON values, or the escaped title.
 */
#include "split/pyramid/viewer_page.h"

#include "common/paths.h"

namespace kantorel {
namespace {

// Gives the layout's name as the script compares it. kIiif3, and any value the switch does not
// list, fall through to "iiif3", which the script handles as its last case.
const char* LayoutName(PyramidLayout layout) {
  switch (layout) {
  case PyramidLayout::kDeepZoom:
    return "dz";
  case PyramidLayout::kGoogle:
    return "google";
  case PyramidLayout::kZoomify:
    return "zoomify";
  case PyramidLayout::kIiif3:
    break;
  }
  return "iiif3";
}

// Escapes before encoding as UTF-8, so a name holding < or & stays text inside the title element.
QByteArray HtmlText(const QString& text) {
  return text.toHtmlEscaped().toUtf8();
}

// Each level's blank tiles as bits, tile i of the level at bit i % 8 of
// byte i / 8, in base64.
QByteArray BlankBits(const BlankTiles& blanks) {
  // With no list the script gets null; its isBlank then answers false for every tile, so each tile
  // is fetched as a file.
  if (blanks.empty())
    return "null";
  QByteArray list = "[";
  for (size_t k = 0; k < blanks.size(); ++k) {
    // One byte per eight tiles, rounded up: a level of 10 tiles takes 2 bytes. If tiles 0 and 9
    // are blank, byte 0 is 0x01 and byte 1 is 0x02, the bits the script reads back with
    // charCodeAt(i >> 3) >> (i & 7).
    QByteArray bits((static_cast<qsizetype>(blanks[k].size()) + 7) / 8, '\0');
    for (size_t i = 0; i < blanks[k].size(); ++i)
      if (blanks[k][i])
        bits[static_cast<qsizetype>(i / 8)] =
            static_cast<char>(bits[static_cast<qsizetype>(i / 8)] | (1 << (i % 8)));
    // The script reads entry k as the level halved k times, with k = 0 at full size, so the
    // entries must come in that order.
    list += (k > 0 ? ",\"" : "\"") + bits.toBase64() + '"';
  }
  return list + ']';
}

// A four-channel picture gets a fully transparent background. Otherwise the pixel is read from
// index 2 down to 0, so it holds blue first: pixel {10, 20, 30} becomes rgb(30,20,10).
QByteArray Colour(const Background& background) {
  if (background.channels == 4)
    return "rgba(0,0,0,0)";
  return "rgb(" + QByteArray::number(background.pixel[2]) + ',' + QByteArray::number(background.pixel[1]) +
         ',' + QByteArray::number(background.pixel[0]) + ')';
}

// The page's own script: the tile source that names the files as the
// layout does, the buttons, the view kept in the address.
constexpr char kScript[] = R"(
(function () {
  'use strict';
  var p = JSON.parse(document.getElementById('pyramid').textContent);
  var top = p.levels - 1;
  var sizes = [];
  for (var k = 0, w = p.width, h = p.height; k < p.levels; k++, w = Math.ceil(w / 2), h = Math.ceil(h / 2))
    sizes.push([w, h]);
  function columns(k) { return Math.ceil(sizes[k][0] / p.tileSize); }
  function rows(k) { return Math.ceil(sizes[k][1] / p.tileSize); }
  var before = [];
  for (var k = top, n = 0; k >= 0; k--) { before[k] = n; n += columns(k) * rows(k); }
  var blank = p.blank && p.blank.map(function (bits) { return atob(bits); });
  var dot = document.createElement('canvas');
  dot.width = dot.height = 1;
  var pen = dot.getContext('2d');
  pen.fillStyle = p.background;
  pen.fillRect(0, 0, 1, 1);
  var backgroundUrl = dot.toDataURL('image/png');
  function isBlank(k, x, y) {
    if (!blank) return false;
    var i = y * columns(k) + x;
    return ((blank[k].charCodeAt(i >> 3) >> (i & 7)) & 1) === 1;
  }
  function tileUrl(k, x, y) {
    var z = top - k, e = '.' + p.format;
    if (p.layout === 'dz') return p.tiles + z + '/' + x + '_' + y + e;
    if (p.layout === 'google') return p.tiles + z + '/' + y + '/' + x + e;
    if (p.layout === 'zoomify') {
      var i = before[k] + y * columns(k) + x;
      return p.tiles + 'TileGroup' + Math.floor(i / 256) + '/' + z + '-' + x + '-' + y + e;
    }
    var s = Math.pow(2, k), reach = p.tileSize * s, left = x * reach, up = y * reach;
    return p.tiles + [left, up, Math.min(reach, p.width - left), Math.min(reach, p.height - up)].join(',') + '/' +
      Math.min(p.tileSize, sizes[k][0] - x * p.tileSize) + ',' +
      Math.min(p.tileSize, sizes[k][1] - y * p.tileSize) + '/0/default' + e;
  }
  var viewer = OpenSeadragon({
    element: document.getElementById('view'),
    drawer: 'canvas',
    showNavigationControl: false,
    visibilityRatio: 0.5,
    maxZoomPixelRatio: 4,
    tileSources: {
      width: p.width, height: p.height, tileSize: p.tileSize, tileOverlap: p.overlap,
      minLevel: 0, maxLevel: top,
      getTileUrl: function (level, x, y) {
        var k = top - level;
        return isBlank(k, x, y) ? backgroundUrl : tileUrl(k, x, y);
      }
    }
  });
  var missing = 0, title = document.title;
  viewer.addHandler('tile-load-failed', function () {
    missing++;
    document.title = title + ' (' + missing + (missing === 1 ? ' tile' : ' tiles') + ' missing)';
  });
  function wanted() {
    var m = /^#(\d+),(\d+),(\d+),(\d+)$/.exec(location.hash);
    return m && m.slice(1).map(Number);
  }
  viewer.addHandler('open', function () {
    var r = wanted();
    if (r && r[2] > 0 && r[3] > 0)
      viewer.viewport.fitBounds(viewer.viewport.imageToViewportRectangle(r[0], r[1], r[2], r[3]), true);
  });
  viewer.addHandler('animation-finish', function () {
    var r = viewer.viewport.viewportToImageRectangle(viewer.viewport.getBounds(true));
    var shown = [r.x, r.y, r.width, r.height].map(function (v) { return Math.max(0, Math.round(v)); });
    try { history.replaceState(null, '', '#' + shown.join(',')); } catch (e) {}
  });
  function button(id, act) { document.getElementById(id).addEventListener('click', act); }
  button('zoom-in', function () { viewer.viewport.zoomBy(2); });
  button('zoom-out', function () { viewer.viewport.zoomBy(0.5); });
  button('home', function () { viewer.viewport.goHome(); });
  button('full', function () { viewer.setFullScreen(!viewer.isFullPage()); });
})();
)";

}  // namespace

// The tile folder is given relative to the page, as URL bytes with a trailing slash that the
// script appends tile paths to.
QByteArray PyramidPage(const PyramidShape& shape, const PyramidNames& names, const Background& background,
                       const BlankTiles& blanks) {
  // A name with a colon would read as an address of its own kind.
  QByteArray tiles = UrlBytes(names.treeRoot()) + '/';
  // With ./ in front, the first path segment can no longer be taken as a scheme.
  if (names.treeRoot().contains(':'))
    tiles.prepend("./");
  const PyramidSettings& settings = shape.settings();
  // The script derives each level's size by halving and rounding up, so a width of 1000 gives
  // 1000, 500, 250, 125, 63. It numbers Zoomify tiles from the smallest level up, in groups of
  // 256. It gives IIIF regions in full-size pixels: with tileSize 256, tile x = 1 of level 1
  // starts at pixel 512. The extension loses its leading dot here because the script adds one.
  const QByteArray config = "{\"layout\": \"" + QByteArray(LayoutName(settings.layout)) +
                            "\", \"width\": " + QByteArray::number(shape.width()) +
                            ", \"height\": " + QByteArray::number(shape.height()) +
                            ", \"tileSize\": " + QByteArray::number(settings.tileSize) +
                            ", \"overlap\": " + QByteArray::number(settings.overlap) +
                            ", \"levels\": " + QByteArray::number(shape.levelCount()) + ", \"tiles\": \"" +
                            tiles + "\", \"format\": \"" + QByteArray(names.extension()).mid(1) +
                            "\", \"background\": \"" + Colour(background) +
                            "\", \"blank\": " + BlankBits(blanks) + "}";
  // The script later appends the count of tiles that failed to load to this title.
  const QByteArray title = HtmlText(DisplayPath(names.base()));
  // The OpenSeadragon script loads in the head, so it exists when the inline script at the end of
  // the body runs. That inline script comes after the view and button elements it looks up by id.
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         title +
         "</title>\n"
         "<style>\n"
         "html, body { margin: 0; height: 100%; background: #2b2b2b; overflow: hidden; }\n"
         "#view { position: absolute; inset: 0; }\n"
         "#controls { position: absolute; top: 8px; left: 8px; display: flex; gap: 4px; }\n"
         "#controls button { width: 32px; height: 32px; font: bold 18px sans-serif; color: #222;"
         " background: rgba(255, 255, 255, 0.8); border: 1px solid #888; border-radius: 4px; cursor: "
         "pointer; }\n"
         "</style>\n"
         "<script src=\"" +
         QByteArray(kViewerFolder) + '/' + kViewerScript +
         "\"></script>\n"
         "</head>\n"
         "<body>\n"
         "<div id=\"view\"></div>\n"
         "<div id=\"controls\">"
         "<button id=\"zoom-in\" title=\"Zoom in\">+</button>"
         "<button id=\"zoom-out\" title=\"Zoom out\">&minus;</button>"
         "<button id=\"home\" title=\"The whole picture\">&#8962;</button>"
         "<button id=\"full\" title=\"Full screen\">&#9633;</button>"
         "</div>\n"
         "<script type=\"application/json\" id=\"pyramid\">" +
         config + "</script>\n<script>" + kScript + "</script>\n</body>\n</html>\n";
}

}  // namespace kantorel
