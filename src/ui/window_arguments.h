#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the window's program is told on its command line: pictures (and
// folders) to queue, as a file manager's "Open with" hands them over, or a
// request for its help or version.
namespace kantorel::ui {

enum class WindowRequest { kOpen, kHelp, kVersion };

// Whether the command line asks only for the help or the version, which the
// program answers without a display. Looked at before Qt takes its own
// options, so it stops at "--" like the rest of the command line.
WindowRequest RequestOf(const QList<QByteArray>& arguments);  // without the program name

struct WindowArguments {
  QList<QByteArray> pictures;  // full, clean paths in the order given, as bytes
  QString error;               // empty: the command line is right
};

// The pictures named on the command line, once Qt has taken its own options
// (-platform, -style and the like) out of it, exactly as the system handed
// them over. Relative paths are taken from the current folder; "--" ends the
// options.
WindowArguments ParseWindowArguments(const QList<QByteArray>& arguments);  // without the program name

QString WindowHelpText();

}  // namespace kantorel::ui
