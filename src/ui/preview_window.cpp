#include "ui/preview_window.h"

#include "common/failure.h"
#include "common/paths.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kantorel::ui {
namespace {

// The file name of a path, as the title and the note show it.
QString FileNameText(const QByteArray& path) {
  return DisplayPath(path.mid(path.lastIndexOf(kPathSeparatorByte) + 1));
}

const QColor kBackground(48, 48, 48);
const QColor kNoteColour(230, 230, 230);
constexpr int kMargin = 12;
// Tile numbers are drawn only where they are readable, and never larger
// than this, in pixels.
constexpr int kSmallestNumber = 9;
constexpr int kLargestNumber = 28;

// "1333" or, for a length that does not divide evenly, "1333–1334": the
// cells of one grid differ by at most one pixel.
QString Span(int length, int parts) {
  const int shortest = length / parts;
  return length % parts == 0 ? QString::number(shortest)
                             : QStringLiteral("%1–%2").arg(shortest).arg(shortest + 1);
}

// Room beside the owner, between it and the screen's edge.
constexpr int kGap = 8;

}  // namespace

QRect PlaceBeside(const QRect& owner, const QSize& wanted, const QSize& least, const QRect& screen) {
  // Each side's room, and where a window of a size goes in it: level with
  // the owner where it can, else pushed back onto the screen.
  struct Side {
    QRect room;
    bool across;  // left or right of the owner, else below or above
    bool before;  // left or above
  };
  const Side sides[] = {
      {QRect(QPoint(owner.right() + 1 + kGap, screen.top()), screen.bottomRight()), true, false},
      {QRect(screen.topLeft(), QPoint(owner.left() - 1 - kGap, screen.bottom())), true, true},
      {QRect(QPoint(screen.left(), owner.bottom() + 1 + kGap), screen.bottomRight()), false, false},
      {QRect(screen.topLeft(), QPoint(screen.right(), owner.top() - 1 - kGap)), false, true},
  };
  const auto placeIn = [&](const Side& side) {
    const QSize size = wanted.boundedTo(side.room.size());
    QRect frame(QPoint(), size);
    if (side.across) {
      frame.moveTop(std::clamp(owner.center().y() - size.height() / 2, side.room.top(),
                               side.room.bottom() + 1 - size.height()));
      frame.moveLeft(side.before ? side.room.right() + 1 - size.width() : side.room.left());
    } else {
      frame.moveLeft(std::clamp(owner.center().x() - size.width() / 2, side.room.left(),
                                side.room.right() + 1 - size.width()));
      frame.moveTop(side.before ? side.room.bottom() + 1 - size.height() : side.room.top());
    }
    return frame;
  };
  for (const Side& side : sides)
    if (side.room.width() >= wanted.width() && side.room.height() >= wanted.height())
      return placeIn(side);
  const Side* roomiest = nullptr;
  for (const Side& side : sides) {
    const QSize room = side.room.size();
    if (room.width() >= least.width() && room.height() >= least.height() &&
        (!roomiest ||
         int64_t{room.width()} * room.height() > int64_t{roomiest->room.width()} * roomiest->room.height()))
      roomiest = &side;
  }
  if (roomiest)
    return placeIn(*roomiest);
  // No side has room: the corner of the screen where it covers the least.
  const QSize size = wanted.boundedTo(screen.size());
  QRect best;
  int64_t leastCovered = -1;
  for (const QPoint& corner :
       {screen.topLeft(), QPoint(screen.right() + 1 - size.width(), screen.top()),
        QPoint(screen.left(), screen.bottom() + 1 - size.height()),
        QPoint(screen.right() + 1 - size.width(), screen.bottom() + 1 - size.height())}) {
    const QRect frame(corner, size);
    const QRect covered = frame.intersected(owner);
    const int64_t area = int64_t{covered.width()} * covered.height();
    if (leastCovered < 0 || area < leastCovered) {
      leastCovered = area;
      best = frame;
    }
  }
  return best;
}

PreviewWindow::PreviewWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("Preview"));
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(240, 180);
}

// The reading thread may still be at work: it is told to stop and waited
// for before anything it could post its picture to goes.
PreviewWindow::~PreviewWindow() {
  stopReading();
}

void PreviewWindow::showPicture(const QByteArray& path) {
  path_ = path;
  setWindowTitle(QStringLiteral("%1 - Preview").arg(FileNameText(path)));
  picture_ = QPixmap();
  fullSize_ = QSize();
  failure_.clear();
  state_ = State::kReading;
  if (!isVisible()) {
    placeBesideOwner();
    show();
  }
  raise();
  activateWindow();
  startReading();
  update();
}

// The first time, up to two thirds of the screen the owner is on, beside
// the owner; after that where the user left it, unless it would cover the
// owner (which may have moved meanwhile).
void PreviewWindow::placeBesideOwner() {
  const QWidget* owner = parentWidget();
  const QScreen* on = owner ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect screen = on->availableGeometry();
  const QSize size = testAttribute(Qt::WA_Resized) ? this->size() : screen.size() * 2 / 3;
  if (!owner) {
    QRect frame(QPoint(), size);
    frame.moveCenter(screen.center());
    setGeometry(frame);
    return;
  }
  // Until it has been shown, its frame is taken to be as thick as the owner's.
  const QRect ownerFrame = owner->frameGeometry();
  const QWidget* framed = placed_ ? static_cast<const QWidget*>(this) : owner;
  const QRect inner = framed->geometry();
  const QRect outer = framed->frameGeometry();
  const QMargins frameMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                              outer.right() - inner.right(), outer.bottom() - inner.bottom());
  if (placed_ && !frameGeometry().intersects(ownerFrame) && screen.contains(frameGeometry()))
    return;
  const QRect frame =
      PlaceBeside(ownerFrame, size.grownBy(frameMargins), minimumSize().grownBy(frameMargins), screen);
  setGeometry(frame.marginsRemoved(frameMargins));
  placed_ = true;
}

void PreviewWindow::setGrid(const std::optional<Grid>& grid) {
  grid_ = grid;
  update();
}

// Read for the whole screen at its device pixels, so that the picture stays
// sharp when the window is made as large as the screen.
void PreviewWindow::startReading() {
  stopReading();
  const int reading = ++reading_;
  const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
  const QSize bounds = on->availableSize() * on->devicePixelRatio();
  reader_ = std::jthread([this, reading, path = path_, bounds](std::stop_token stop) {
    PreviewPicture picture;
    QString failure;
    try {
      picture = ReadPreviewPicture(path, bounds, stop);
    } catch (...) {
      failure = CaughtFailureText();
    }
    if (stop.stop_requested())
      return;
    // Queued to the window's own thread; dropped if the window has gone.
    QMetaObject::invokeMethod(
        this, [this, reading, picture, failure] { pictureRead(reading, picture, failure); },
        Qt::QueuedConnection);
  });
}

void PreviewWindow::stopReading() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
}

void PreviewWindow::pictureRead(int reading, const PreviewPicture& picture, const QString& failure) {
  if (reading != reading_ || state_ != State::kReading)
    return;  // a picture asked for earlier, or the window was closed meanwhile
  if (failure.isEmpty()) {
    picture_ = QPixmap::fromImage(picture.image);
    fullSize_ = picture.fullSize;
    state_ = State::kShown;
  } else {
    failure_ = failure;
    state_ = State::kFailed;
  }
  update();
}

QString PreviewWindow::note() const {
  switch (state_) {
  case State::kEmpty:
    return {};
  case State::kReading:
    return QStringLiteral("Reading %1…").arg(FileNameText(path_));
  case State::kFailed:
    return failure_;
  case State::kShown:
    break;
  }
  const int width = fullSize_.width();
  const int height = fullSize_.height();
  const QString size = QStringLiteral("%1 × %2 pixels").arg(width).arg(height);
  // The split's own words for rows and columns it refuses.
  if (!grid_)
    return size + QStringLiteral(": You must input rows/cols.");
  if (!grid_->fits(width, height))
    return size + QStringLiteral(", too small to cut into %1 rows and %2 columns")
                      .arg(grid_->rows())
                      .arg(grid_->columns());
  return size + QStringLiteral(", cut into %1 rows and %2 columns: tiles of %3 × %4 pixels")
                    .arg(grid_->rows())
                    .arg(grid_->columns())
                    .arg(Span(width, grid_->columns()), Span(height, grid_->rows()));
}

QRect PreviewWindow::noteArea() const {
  const int height = fontMetrics().height() + kMargin;
  return QRect(kMargin, this->height() - height, width() - 2 * kMargin, height);
}

// The picture fitted to the window above the note, larger or smaller,
// centred, on whole pixels.
QRectF PreviewWindow::pictureArea() const {
  if (fullSize_.isEmpty())
    return {};
  const QRect room(kMargin, kMargin, width() - 2 * kMargin, noteArea().top() - kMargin);
  if (room.isEmpty())
    return {};
  const double scale = std::min(static_cast<double>(room.width()) / fullSize_.width(),
                                static_cast<double>(room.height()) / fullSize_.height());
  const double w = std::max(1.0, std::round(fullSize_.width() * scale));
  const double h = std::max(1.0, std::round(fullSize_.height() * scale));
  return {std::round(room.left() + (room.width() - w) / 2), std::round(room.top() + (room.height() - h) / 2),
          w, h};
}

void PreviewWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  painter.setPen(kNoteColour);
  if (state_ != State::kShown) {
    // Reading, or why the picture cannot be shown, in the middle.
    painter.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                     Qt::AlignCenter | Qt::TextWordWrap, note());
    return;
  }
  const QRectF area = pictureArea();
  // Shrunk smoothly; enlarged, each of its pixels stays a sharp square.
  const double devicePixelsPerPixel = area.width() * devicePixelRatioF() / picture_.width();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, devicePixelsPerPixel < 1);
  painter.drawPixmap(area, picture_, QRectF(picture_.rect()));
  if (grid_ && grid_->fits(fullSize_.width(), fullSize_.height())) {
    painter.save();
    paintCuts(painter, area);
    paintTileNumbers(painter, area);
    painter.restore();
  }
  const QRect noteRect = noteArea();
  painter.drawText(noteRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(note(), Qt::ElideMiddle, noteRect.width()));
}

// The grid's own cut lines, reckoned on the picture's full size: a light
// line over a dark one, so that they show on any picture.
void PreviewWindow::paintCuts(QPainter& painter, const QRectF& area) const {
  const int width = fullSize_.width();
  const int height = fullSize_.height();
  QVector<QLineF> lines;
  for (int i = 1; i < grid_->columns(); ++i) {
    const double x = std::floor(area.left() + area.width() * grid_->columnStart(i, width) / width) + 0.5;
    lines.append(QLineF(x, area.top(), x, area.bottom()));
  }
  for (int j = 1; j < grid_->rows(); ++j) {
    const double y = std::floor(area.top() + area.height() * grid_->rowStart(j, height) / height) + 0.5;
    lines.append(QLineF(area.left(), y, area.right(), y));
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor(0, 0, 0, 150), 3));
  painter.drawLines(lines);
  painter.setPen(QPen(Qt::white, 1));
  painter.drawLines(lines);
}

// The number each tile's file takes (1 for "_0001"), in the middle of its
// cell, where the cells are large enough to read it.
void PreviewWindow::paintTileNumbers(QPainter& painter, const QRectF& area) const {
  const double cellWidth = area.width() / grid_->columns();
  const double cellHeight = area.height() / grid_->rows();
  QFont font = this->font();
  font.setBold(true);
  font.setPixelSize(static_cast<int>(std::min({cellHeight / 4, cellWidth / 5, double{kLargestNumber}})));
  const QFontMetrics metrics(font);
  const int pad = metrics.height() / 4;
  const int widest = metrics.horizontalAdvance(QString::number(grid_->cellCount())) + 2 * pad;
  if (font.pixelSize() < kSmallestNumber || widest > cellWidth - 4 || metrics.height() + pad > cellHeight - 4)
    return;
  painter.setFont(font);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const int width = fullSize_.width();
  const int height = fullSize_.height();
  for (int n = 0; n < grid_->cellCount(); ++n) {
    const CellRect cell = grid_->cell(n, width, height);
    const QPointF centre(area.left() + area.width() * (cell.x + cell.width / 2.0) / width,
                         area.top() + area.height() * (cell.y + cell.height / 2.0) / height);
    const QString number = QString::number(n + 1);
    QRectF label(0, 0, metrics.horizontalAdvance(number) + 2 * pad, metrics.height() + pad);
    label.moveCenter(centre);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRoundedRect(label, pad, pad);
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, number);
  }
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Closed (not minimized): the reading stops, the picture's memory goes and
// the main window has the keyboard again.
void PreviewWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous())
    return;
  stopReading();
  picture_ = QPixmap();
  state_ = State::kEmpty;
  if (QWidget* owner = parentWidget(); owner && owner->isVisible())
    owner->activateWindow();
}

}  // namespace kantorel::ui
