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
}  // namespace page_piece

// The tile path as it stands in the src attribute: its UTF-8 bytes, with
// control bytes, bytes from 0x7F up and the characters ' " < > & % # ? (and
// \ where it is not the separator) written as %XX. The result is ASCII, so
// no file name can end the attribute early or slip markup into the page.
QByteArray SrcAttributeValue(const QString& tilePath);

// The page text under construction. The split job drives it cell by cell and
// decides where rows break; see SplitJob.
class PageText {
public:
  void start();
  void openRow();
  void closeRow();
  void appendCell(const QString& tilePath);
  void close();

  // Where the next cell goes in the current table row, counted from 1.
  int columnPosition() const { return columnPosition_; }
  void setColumnPosition(int position) { columnPosition_ = position; }

  const QByteArray& bytes() const { return text_; }

private:
  QByteArray text_;
  int columnPosition_ = 1;
};

}  // namespace kantorel
