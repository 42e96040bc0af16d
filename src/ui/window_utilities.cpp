/*
 * Helpers that prepare the window at start-up: they centre it on the primary screen, recolour it
 * and apply a style sheet from a skin file beside the program, load a cursor file with its
 * hotspot, and build the program icon from pictures embedded in the executable.
 */
#include "ui/window_utilities.h"

#include "common/failure.h"
#include "ui/shell_utilities.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QWidget>
#include <QtEndian>
#include <algorithm>

namespace kantorel::ui {

void CenterForm(QWidget& form) {
  // With no primary screen the form keeps its position; the size centred is the frame's, title bar
  // included.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen)
    return;
  form.move(CenteredTopLeft(screen->geometry(), form.frameGeometry().size()));
}

namespace {

void PaintWindowColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, colour);
  widget.setPalette(palette);
}

bool TakesSkinColour(const QWidget* widget) {
  return qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QLabel*>(widget) ||
         qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QCheckBox*>(widget);
}

}  // namespace

void ApplySkin(QWidget& form, const QString& programFolder) {
  const QString skin = SkinFilePath(programFolder);
  // An empty path means there is no skin, and nothing is recoloured or styled.
  if (skin.isEmpty())
    return;
  // The system's button face, whatever colours the window was built with.
  const QColor face = QApplication::palette().color(QPalette::Button);
  PaintWindowColour(form, face);
  for (QWidget* control : form.findChildren<QWidget*>())
    if (TakesSkinColour(control))
      PaintWindowColour(*control, face);
  // The palette has already changed at this point, so a file that exists but cannot be opened
  // leaves the window recoloured yet unstyled when this throws.
  QFile file(skin);
  if (!file.open(QIODevice::ReadOnly)) {
    throw Failure(failure_number::kPathFileAccess,
                  QStringLiteral("Cannot read the skin file %1: %2").arg(skin, file.errorString()));
  }
  form.setStyleSheet(QString::fromUtf8(file.readAll()));
}

std::optional<QCursor> LoadCursorFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QByteArray bytes = file.readAll();
  QImage image;
  // The "cur" reader is tried first; if it fails, Qt guesses the format from the bytes themselves.
  if (!image.loadFromData(bytes, "cur") && !image.loadFromData(bytes))
    return std::nullopt;
  // Qt's reader leaves the hotspot out. A cursor file (type 2) keeps it in
  // its first directory entry, at bytes 10 to 13; anything else points with
  // its top-left corner.
  QPoint hotspot(0, 0);
  constexpr qsizetype kDirectoryEnd = 14;
  // At least 14 bytes must be present before the 16-bit little-endian values at offsets 2, 10 and
  // 12 are read.
  if (bytes.size() >= kDirectoryEnd && qFromLittleEndian<quint16>(bytes.constData() + 2) == 2) {
    hotspot = QPoint(qFromLittleEndian<quint16>(bytes.constData() + 10),
                     qFromLittleEndian<quint16>(bytes.constData() + 12));
  }
  // Clamped into the picture: a file stating 40 for a 32-pixel-wide image points at column 31.
  hotspot.setX(std::min(hotspot.x(), image.width() - 1));
  hotspot.setY(std::min(hotspot.y(), image.height() - 1));
  return QCursor(QPixmap::fromImage(image), hotspot.x(), hotspot.y());
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {32, 48, 128, 256})
    icon.addFile(QStringLiteral(":/icons/kantorel-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace kantorel::ui
