#pragma once

#include <QCursor>
#include <QIcon>
#include <QString>
#include <optional>

class QWidget;

// The utilities of start-up and the splash window that work on widgets.
namespace kantorel::ui {

// Puts the window in the middle of the primary screen; a window larger than
// the screen gets a negative position.
void CenterForm(QWidget& form);

// When the skin file "x/o.cjs" lies beside the program as an ordinary file:
// paints the window, its frames, labels, option buttons and check boxes in
// the system's button-face colour and applies the file's text to the window
// as a Qt style sheet. Without the file, touches nothing. A skin file that
// cannot be read fails, naming it, after the recolouring.
void ApplySkin(QWidget& form, const QString& programFolder);

// A Windows cursor (.cur) file as a cursor, with the hotspot its file
// states; nothing when the file cannot be read or is no picture.
std::optional<QCursor> LoadCursorFile(const QString& path);

// The program's own icon, built into the executable, in 32, 48, 128 and 256
// pixels.
QIcon ProgramIcon();

}  // namespace kantorel::ui
