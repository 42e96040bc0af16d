/*
 * Reads the window program's command line in two passes: RequestOf looks only for a help or
 * version request before any display exists, and ParseWindowArguments later turns what Qt leaves
 * into clean full picture paths or an error text.
 */
#include "ui/window_arguments.h"

#include "common/paths.h"
#include "platform/file_system.h"

namespace kantorel::ui {

// The first of -h, --help or --version wins, so "--version -h" gives kVersion; any of them after
// "--" is ignored.
WindowRequest RequestOf(const QList<QByteArray>& arguments) {
  for (const QByteArray& arg : arguments) {
    if (arg == "--")
      break;
    if (arg == "-h" || arg == "--help")
      return WindowRequest::kHelp;
    if (arg == "--version")
      return WindowRequest::kVersion;
  }
  return WindowRequest::kOpen;
}

WindowArguments ParseWindowArguments(const QList<QByteArray>& arguments) {
  WindowArguments parsed;
  bool onlyPictures = false;
  for (const QByteArray& arg : arguments) {
    // Only the first "--" switches modes; after it every argument, a second "--" or "-x" included,
    // is a picture.
    if (!onlyPictures && arg == "--") {
      onlyPictures = true;
    } else if (!onlyPictures && arg.startsWith('-') && arg != "-") {
      // A lone "-" is taken as a path; a single unknown option such as "-q" drops every picture
      // gathered so far and returns only the error.
      return {{}, QStringLiteral("unknown option '%1'").arg(DisplayPath(arg))};
    } else {
      // The list holds full paths, and a folder without a final separator,
      // as a drop gives them.
      parsed.pictures << CleanPath(arg.startsWith(kPathSeparatorByte) ? arg
                                                                      : fs::CurrentFolder() + '/' + arg);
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
