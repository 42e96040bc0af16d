#include "ui/window_arguments.h"

#include <QDir>
#include <QFileInfo>

namespace kantorel::ui {

WindowRequest RequestOf(const QStringList& arguments) {
  for (const QString& arg : arguments) {
    if (arg == u"--")
      break;
    if (arg == u"-h" || arg == u"--help")
      return WindowRequest::kHelp;
    if (arg == u"--version")
      return WindowRequest::kVersion;
  }
  return WindowRequest::kOpen;
}

WindowArguments ParseWindowArguments(const QStringList& arguments) {
  WindowArguments parsed;
  bool onlyPictures = false;
  for (const QString& arg : arguments) {
    if (!onlyPictures && arg == u"--") {
      onlyPictures = true;
    } else if (!onlyPictures && arg.startsWith(u'-') && arg != u"-") {
      return {{}, QStringLiteral("unknown option '%1'").arg(arg)};
    } else {
      // The list holds full paths in the system's own form, and a folder
      // without a final separator, as a drop gives them.
      parsed.pictures << QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(arg).absoluteFilePath()));
    }
  }
  return parsed;
}

QString WindowHelpText() {
  return QStringLiteral(
      "Usage: kantorel [PICTURE]...\n"
      "\n"
      "Opens Kantorel's window, which cuts pictures into a grid of tile files and\n"
      "writes, for every picture, a web page that puts the tiles back together.\n"
      "Each PICTURE given is queued in the window's list, in order, as if it had\n"
      "been dropped there: a folder brings every file of its tree.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "\n"
      "Qt's own options, such as -platform or -style, are understood as well.\n"
      "To cut pictures without a window, use kantorel-split (kantorel-split --help).\n");
}

}  // namespace kantorel::ui
