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

// The tile path as it stands in the src attribute: its bytes, with control
// bytes, bytes from 0x7F up and the characters ' " < > & % # ? (and \ where
// it is not the separator) written as %XX. A browser turns them back into
// the same bytes, so a name that is not UTF-8 is found too. The result is
// ASCII, so no file name can end the attribute early or slip markup into the
// page.
QByteArray SrcAttributeValue(const QByteArray& tilePath);

// The page text under construction. The split job drives it cell by cell and
// decides where rows break; see SplitJob.
class PageText {
public:
  void start();
  void openRow();
  void closeRow();
  void appendCell(const QByteArray& tilePath);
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
