#pragma once

#include "split/base/grid.h"
#include "split/preview_picture.h"

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <thread>

namespace kantorel::ui {

// Where a window goes that would be `wanted` large, beside `owner` and never
// over it, within `screen` (all frames, in the screen's coordinates): right
// of it, else left, else below, else above, on the first side with room for
// the whole size; else on the side with the most room that takes `least`,
// as large as that room allows; else, on a screen too small for that,
// where it covers the least of `owner`.
QRect PlaceBeside(const QRect& owner, const QSize& wanted, const QSize& least, const QRect& screen);

// A window of its own that shows one queued picture fitted to it, with the
// cut lines and tile numbers of the grid drawn over it, so that the user
// sees where the cuts fall before splitting. The picture is read shrunk, on
// a thread of its own, so the window is there at once and the main window
// keeps answering while a large picture is read. A picture that cannot be
// read shows why in the window itself. Esc or Space closes it. It opens
// beside its owner, so that the owner's boxes stay in sight.
class PreviewWindow : public QWidget {
public:
  enum class State { kEmpty, kReading, kShown, kFailed };

  explicit PreviewWindow(QWidget* owner);
  ~PreviewWindow() override;

  // Shows the window in front with the picture at `path`, read anew.
  void showPicture(const QByteArray& path);

  // The grid drawn over the picture; none when the rows and columns cannot
  // cut it, which the window then says.
  void setGrid(const std::optional<Grid>& grid);

  const QByteArray& path() const { return path_; }
  State state() const { return state_; }
  const std::optional<Grid>& grid() const { return grid_; }
  // What the window says below the picture, or in its place when it failed.
  QString note() const;
  // Where the picture is drawn, in the window's coordinates.
  QRectF pictureArea() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void placeBesideOwner();
  void startReading();
  void stopReading();
  void pictureRead(int reading, const PreviewPicture& picture, const QString& failure);
  void paintCuts(QPainter& painter, const QRectF& area) const;
  void paintTileNumbers(QPainter& painter, const QRectF& area) const;
  QRect noteArea() const;

  QByteArray path_;
  State state_ = State::kEmpty;
  std::optional<Grid> grid_;
  bool placed_ = false;  // placed once; then where the user leaves it, unless that covers the owner
  QPixmap picture_;
  QSize fullSize_;
  QString failure_;
  int reading_ = 0;  // counts the readings begun; only the latest one's picture is taken
  std::jthread reader_;
};

}  // namespace kantorel::ui
