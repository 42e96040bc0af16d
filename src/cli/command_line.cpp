#include "cli/command_line.h"

#include "common/error_report.h"
#include "kantorel/config.h"
#include "split/names.h"

#include <QDir>
#include <QFileInfo>

namespace kantorel::cli {
namespace {

void Print(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

QString HelpText() {
  return QStringLiteral(
      "Usage: kantorel-split [-r|--rows TEXT] [-c|--cols TEXT] [--bmp | --jpg]\n"
      "                      [-q|--quality TEXT] [-o|--out FOLDER] PICTURE...\n"
      "\n"
      "Cuts each PICTURE (BMP, JPEG, GIF or PNG) into rows x columns tiles named\n"
      "BASE_0001.bmp (or .jpg) and onwards, and writes BASE.htm, a page whose table\n"
      "puts the tiles back together, into FOLDER.\n"
      "\n"
      "  -r, --rows TEXT      rows of tiles (default 2)\n"
      "  -c, --cols TEXT      columns of tiles (default 3)\n"
      "      --bmp            save tiles as BMP files (the default)\n"
      "      --jpg            save tiles as JPEG files\n"
      "  -q, --quality TEXT   JPEG quality, 0 to 255 (default 80)\n"
      "  -o, --out FOLDER     where the tiles and pages go (default: the current folder)\n"
      "      --help           show this help and exit\n"
      "      --version        show the version and exit\n"
      "\n"
      "Relative paths are taken from the current folder. Option texts are read as\n"
      "the window reads its boxes: \"2 rows\" is 2, and 2.5 rounds to 2.\n"
      "\n"
      "Exit status: 0 when every picture was split, 1 when a failure was reported,\n"
      "2 when the options or the command line were wrong.\n");
}

Parsed ParseArguments(const QStringList& arguments) {
  Options options;
  bool bmpGiven = false;
  bool jpgGiven = false;
  bool onlyPictures = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (onlyPictures || arg == u"-" || !arg.startsWith(u'-')) {
      // Queued pictures are full paths, as the window's ways of adding give them.
      options.pictures << QFileInfo(arg).absoluteFilePath();
      continue;
    }
    if (arg == u"--") {
      onlyPictures = true;
      continue;
    }
    QString name = arg;
    std::optional<QString> attached;
    if (arg.startsWith(u"--") && arg.contains(u'=')) {
      name = arg.left(arg.indexOf(u'='));
      attached = arg.mid(arg.indexOf(u'=') + 1);
    }
    auto value = [&](QString* target) -> bool {
      if (attached) {
        *target = *attached;
        return true;
      }
      if (i + 1 >= arguments.size())
        return false;
      *target = arguments[++i];
      return true;
    };
    bool ok = true;
    if (name == u"-r" || name == u"--rows")
      ok = value(&options.rows);
    else if (name == u"-c" || name == u"--cols")
      ok = value(&options.columns);
    else if (name == u"-q" || name == u"--quality")
      ok = value(&options.quality);
    else if (name == u"-o" || name == u"--out")
      ok = value(&options.folder);
    else if (name == u"--bmp" && !attached)
      bmpGiven = true;
    else if (name == u"--jpg" && !attached)
      jpgGiven = true;
    else if (name == u"--help" && !attached)
      options.help = true;
    else if (name == u"--version" && !attached)
      options.version = true;
    else
      return {std::nullopt, QStringLiteral("unknown option '%1'").arg(arg)};
    if (!ok)
      return {std::nullopt, QStringLiteral("option '%1' needs a value").arg(name)};
  }
  // The window's folder box holds a full path; so does ours, so that the
  // page, which names its tiles by their full paths, works from anywhere.
  if (QDir::isRelativePath(options.folder))
    options.folder = options.folder == u"." ? QDir::currentPath()
                                            : QDir::currentPath() + SeparatorText() + options.folder;
  if (bmpGiven && jpgGiven)
    return {std::nullopt, QStringLiteral("--bmp and --jpg cannot be given together")};
  options.bmp = !jpgGiven;
  return {options, {}};
}

TerminalHost::TerminalHost(Options options, std::FILE* out, std::FILE* err, bool showProgress)
    : options_(std::move(options)), out_(out), err_(err), showProgress_(showProgress) {}

void TerminalHost::clearProgress() {
  if (progressShown_) {
    Print(err_, QStringLiteral("\r\x1b[K"));
    progressShown_ = false;
  }
}

void TerminalHost::setProgressValue(int value) {
  if (!showProgress_)
    return;
  clearProgress();
  if (value <= 0 || value > entryCount())
    return;
  const QString entry = entryText(value);
  const QString name = entry.mid(entry.lastIndexOf(QChar(kPathSeparator)) + 1);
  Print(err_, QStringLiteral("Picture %1 of %2: %3").arg(value).arg(maximum_).arg(name));
  progressShown_ = true;
}

int TerminalHost::showMessage(const QString& text, int style, const QString& title) {
  (void)style;
  clearProgress();
  if (title == u"Application Error")
    Print(err_, title + u'\n' + DisplayText(text) + QStringLiteral("\n\n"));
  else if (text == u"Done.")
    Print(out_, text + u'\n');
  else
    Print(err_, title + QStringLiteral(": ") + DisplayText(text) + u'\n');
  return box_answer::kOk;
}

int Run(const QStringList& arguments, std::FILE* out, std::FILE* err, bool errIsTerminal) {
  const Parsed parsed = ParseArguments(arguments);
  if (!parsed.options) {
    Print(err, QStringLiteral("kantorel-split: %1\nTry 'kantorel-split --help' for more information.\n")
                   .arg(parsed.error));
    return kExitStopped;
  }
  if (parsed.options->help) {
    Print(out, HelpText());
    return kExitDone;
  }
  if (parsed.options->version) {
    Print(out, QStringLiteral("kantorel-split %1\n").arg(QString::fromUtf8(config::kVersion)));
    return kExitDone;
  }
  TerminalHost host(*parsed.options, out, err, errIsTerminal);
  const SplitSummary summary = RunSplitJob(host);
  if (summary.stoppedAtCheck)
    return kExitStopped;
  return summary.failures > 0 ? kExitFailures : kExitDone;
}

}  // namespace kantorel::cli
