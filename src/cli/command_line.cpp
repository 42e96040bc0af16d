#include "cli/command_line.h"

#include "common/error_report.h"
#include "kantorel/config.h"
#include "split/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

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
      "Usage: kantorel-split [OPTION]... PICTURE...\n"
      "       kantorel-split [OPTION]... --files-from LIST [PICTURE]...\n"
      "\n"
      "Cuts each PICTURE (BMP, JPEG, GIF or PNG) into rows x columns tiles named\n"
      "BASE_0001.bmp (or .jpg) and onwards, and writes BASE.htm, a page whose table\n"
      "puts the tiles back together, into FOLDER.\n"
      "\n"
      "  -r, --rows TEXT        rows of tiles (default 2)\n"
      "  -c, --cols TEXT        columns of tiles (default 3)\n"
      "      --bmp              save tiles as BMP files (the default)\n"
      "      --jpg              save tiles as JPEG files\n"
      "  -q, --quality TEXT     JPEG quality, 0 to 255 (default 80)\n"
      "  -o, --out FOLDER       where the tiles and pages go (default: the current folder)\n"
      "      --relative-links   pages name their tiles by file name alone, so that the\n"
      "                         folder still works when moved, zipped or put on a web\n"
      "                         server (by default they name them by full path)\n"
      "      --files-from LIST  also split the pictures named in the file LIST, one a\n"
      "                         line, after those on the command line; - reads the\n"
      "                         names from standard input\n"
      "  -0, --null             names in LIST end with a NUL character instead of a\n"
      "                         line end, as find -print0 writes them\n"
      "  -h, --help             show this help and exit\n"
      "      --version          show the version and exit\n"
      "\n"
      "Relative paths are taken from the current folder. Option texts are read as\n"
      "the window reads its boxes: \"2 rows\" is 2, and 2.5 rounds to 2. Pictures\n"
      "with the same base name going to the same folder overwrite each other's tiles.\n"
      "\n"
      "Exit status: 0 when every picture was split, 1 when a failure was reported,\n"
      "2 when the options or the command line were wrong.\n");
}

QString QueuedPath(const QString& name) {
  return QFileInfo(name).absoluteFilePath();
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
      options.pictures << QueuedPath(arg);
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
    if (name == u"-r" || name == u"--rows") {
      ok = value(&options.rows);
    } else if (name == u"-c" || name == u"--cols") {
      ok = value(&options.columns);
    } else if (name == u"-q" || name == u"--quality") {
      ok = value(&options.quality);
    } else if (name == u"-o" || name == u"--out") {
      ok = value(&options.folder);
    } else if (name == u"--files-from") {
      if (options.filesFrom)
        return {std::nullopt, QStringLiteral("--files-from can be given only once")};
      QString list;
      ok = value(&list);
      options.filesFrom = list;
    } else if ((name == u"-0" || name == u"--null") && !attached) {
      options.nullSeparated = true;
    } else if (name == u"--relative-links" && !attached) {
      options.relativeLinks = true;
    } else if (name == u"--bmp" && !attached) {
      bmpGiven = true;
    } else if (name == u"--jpg" && !attached) {
      jpgGiven = true;
    } else if ((name == u"-h" || name == u"--help") && !attached) {
      options.help = true;
    } else if (name == u"--version" && !attached) {
      options.version = true;
    } else {
      return {std::nullopt, QStringLiteral("unknown option '%1'").arg(arg)};
    }
    if (!ok)
      return {std::nullopt, QStringLiteral("option '%1' needs a value").arg(name)};
  }
  // The window's folder box holds a full path; so does ours, so that the
  // page, which names its tiles by their full paths, works from anywhere.
  if (QDir::isRelativePath(options.folder))
    options.folder =
        options.folder == u"." ? QDir::currentPath() : QDir::currentPath() + SeparatorText() + options.folder;
  if (bmpGiven && jpgGiven)
    return {std::nullopt, QStringLiteral("--bmp and --jpg cannot be given together")};
  if (options.nullSeparated && !options.filesFrom)
    return {std::nullopt, QStringLiteral("--null needs --files-from")};
  options.bmp = !jpgGiven;
  return {options, {}};
}

PictureSource::PictureSource(QStringList named, std::unique_ptr<QIODevice> list, bool nullSeparated)
    : named_(std::move(named)), list_(std::move(list)), separator_(nullSeparated ? '\0' : '\n') {
  listEnded_ = !list_;
}

std::optional<int> PictureSource::total() const {
  if (list_)
    return std::nullopt;
  return static_cast<int>(named_.size());
}

std::optional<QString> PictureSource::nextFromList() {
  constexpr qsizetype kChunk = 64 * 1024;
  for (;;) {
    const qsizetype end = buffer_.indexOf(separator_, bufferStart_);
    if (end >= 0 || listEnded_) {
      // A whole name, or at the end of the list the last one, which may lack
      // its end.
      const QByteArray name = buffer_.mid(bufferStart_, end >= 0 ? end - bufferStart_ : -1);
      bufferStart_ = end >= 0 ? end + 1 : buffer_.size();
      if (!name.isEmpty())
        return QueuedPath(QFile::decodeName(name));
      if (end < 0)
        return std::nullopt;
      continue;
    }
    // Keep only the unfinished name, then read on.
    buffer_.remove(0, bufferStart_);
    bufferStart_ = 0;
    const qsizetype had = buffer_.size();
    buffer_.resize(had + kChunk);
    const qint64 got = list_->read(buffer_.data() + had, kChunk);
    buffer_.resize(had + std::max<qsizetype>(got, 0));
    if (got < 0)
      readError_ = list_->errorString();
    if (got <= 0)
      listEnded_ = true;
  }
}

QStringList PictureSource::take(int most) {
  QStringList pictures;
  while (pictures.size() < most && nextNamed_ < named_.size())
    pictures << named_[nextNamed_++];
  while (pictures.size() < most) {
    std::optional<QString> next = nextFromList();
    if (!next)
      break;
    pictures << *next;
  }
  return pictures;
}

TerminalHost::TerminalHost(Options options, std::FILE* out, std::FILE* err, bool showProgress)
    : options_(std::move(options)), out_(out), err_(err), showProgress_(showProgress) {}

void TerminalHost::setBatch(QStringList pictures, int before, std::optional<int> total) {
  batch_ = std::move(pictures);
  before_ = before;
  total_ = total;
}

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
  // Pictures read from a list are counted as they come: their number in all
  // is not known until the list ends.
  const QString of = total_ ? QStringLiteral(" of %1").arg(*total_) : QString();
  Print(err_, QStringLiteral("Picture %1%2: %3").arg(before_ + value).arg(of, name));
  progressShown_ = true;
}

int TerminalHost::showMessage(const QString& text, int style, const QString& title) {
  (void)style;
  clearProgress();
  if (title == u"Application Error")
    Print(err_, title + u'\n' + DisplayText(text) + QStringLiteral("\n\n"));
  else if (text == u"Done.")
    saidDone_ = true;  // said once, after the last batch
  else
    Print(err_, title + QStringLiteral(": ") + DisplayText(text) + u'\n');
  return box_answer::kOk;
}

namespace {

// The list named by --files-from, opened for reading; standard input for "-".
std::unique_ptr<QIODevice> OpenList(const QString& name, std::FILE* in, QString* error) {
  auto file = std::make_unique<QFile>();
  // Unbuffered, so that names piped in are split as soon as they arrive
  // rather than when a whole buffer has filled.
  const QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
  bool opened = false;
  if (name == u"-") {
    opened = file->open(fileno(in), mode);
  } else {
    file->setFileName(name);
    opened = file->open(mode);
  }
  if (!opened) {
    *error = QStringLiteral("cannot read the list %1: %2")
                 .arg(name == u"-" ? QStringLiteral("(standard input)") : name, file->errorString());
    return nullptr;
  }
  return file;
}

}  // namespace

int Run(const QStringList& arguments, std::FILE* in, std::FILE* out, std::FILE* err, bool errIsTerminal,
        const SplitOptions& split) {
  if (arguments.isEmpty()) {
    Print(err, HelpText());
    return kExitStopped;
  }
  const Parsed parsed = ParseArguments(arguments);
  if (!parsed.options) {
    Print(err, QStringLiteral("kantorel-split: %1\nTry 'kantorel-split --help' for more information.\n")
                   .arg(parsed.error));
    return kExitStopped;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    Print(out, HelpText());
    return kExitDone;
  }
  if (options.version) {
    Print(out, QStringLiteral("kantorel-split %1\n").arg(QString::fromUtf8(config::kVersion)));
    return kExitDone;
  }
  std::unique_ptr<QIODevice> list;
  if (options.filesFrom) {
    QString error;
    list = OpenList(*options.filesFrom, in, &error);
    if (!list) {
      Print(err, QStringLiteral("kantorel-split: %1\n").arg(error));
      return kExitStopped;
    }
  }
  PictureSource source(options.pictures, std::move(list), options.nullSeparated);
  TerminalHost host(options, out, err, errIsTerminal);

  // The job runs on one batch at a time, so that however long the list,
  // only one batch of names is held. An empty list still runs it once, for
  // its own message.
  int status = kExitDone;
  int before = 0;
  for (;;) {
    QStringList batch = source.take(kBatchSize);
    const int size = static_cast<int>(batch.size());
    if (size == 0 && before > 0)
      break;
    host.setBatch(std::move(batch), before, source.total());
    const SplitSummary summary = RunSplitJob(host, split);
    // The checks stop the job before any picture: the rows and columns are
    // the same for every batch, and only an empty list has no picture.
    if (summary.stoppedAtCheck)
      return kExitStopped;
    if (summary.failures > 0)
      status = kExitFailures;
    before += size;
    if (size < kBatchSize)
      break;
  }
  if (!source.readError().isEmpty()) {
    Print(err, QStringLiteral("kantorel-split: the list %1 could not be read to its end: %2\n")
                   .arg(*options.filesFrom, source.readError()));
    status = kExitFailures;
  }
  if (host.saidDone())
    Print(out, QStringLiteral("Done.\n"));
  return status;
}

}  // namespace kantorel::cli
