#pragma once

#include <QByteArray>
#include <QString>

// The HTML page that puts a picture's tiles back together: one line, a
// borderless table with one <img> cell per tile.
namespace kantorel {

namespace page_piece {
inline constexpr char kHead[] =
    "<html><title>Image Split</title><body><table cellpadding=0 cellspacing=0 border=0>";
inline constexpr char kRowOpen[] = "<tr>";
inline constexpr char kCellOpen[] = "<td><img src='";
inline constexpr char kCellClose[] = "'/></td>";
inline constexpr char kRowClose[] = "</tr>";
inline constexpr char kTail[] = "</table></body></html>";
// A clipped cell: the first two numbers are the cell's width and height, the
// last two how far its tile is drawn up and to the left.
inline constexpr char kClippedCellOpen[] =
    "<td><div style='width:%1px;height:%2px;overflow:hidden'><img src='";
inline constexpr char kClippedCellClose[] = "' style='display:block;margin:%3px 0 0 %4px'/></div></td>";
}  // namespace page_piece

// The tile path as it stands in the src attribute: its bytes, with control
// bytes, bytes from 0x7F up and the characters ' " < > & % # ? (and \ where
// it is not the separator) written as %XX. A browser turns them back into
// the same bytes, so a name that is not UTF-8 is found too. The result is
// ASCII, so no file name can end the attribute early or slip markup into the
// page.
QByteArray SrcAttributeValue(const QByteArray& tilePath);

// The page text under construction. The split job drives it cell by cell;
// the picture's grid decides where rows break.
class PageText {
public:
  void start();
  void openRow();
  void closeRow();
  void appendCell(const QByteArray& tilePath);
  // A cell width x height pixels that shows its tile from (left, top) on:
  // where tiles overlap their neighbours, each cell shows only its own part,
  // so the picture appears once, without doubled strips.
  void appendClippedCell(const QByteArray& tilePath, int width, int height, int left, int top);
  void close();

  const QByteArray& bytes() const { return text_; }

private:
  QByteArray text_;
};

}  // namespace kantorel
