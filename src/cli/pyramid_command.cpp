#include "cli/pyramid_command.h"

#include "cli/command_line.h"
#include "common/conversions.h"
#include "common/failure.h"
#include "common/paths.h"
#include "platform/file_system.h"
#include "split/pyramid/viewer_page.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kantorel::cli {
namespace {

// The largest tile and overlap taken, as other deep-zoom tilers take.
constexpr int kLargestTile = 8192;

void Print(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

std::optional<int> Whole(const QByteArray& text, int least, int most) {
  if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < least || value > most)
    return std::nullopt;
  return value;
}

std::optional<PyramidLayout> LayoutNamed(const QByteArray& name) {
  if (name == "dz")
    return PyramidLayout::kDeepZoom;
  if (name == "google")
    return PyramidLayout::kGoogle;
  if (name == "zoomify")
    return PyramidLayout::kZoomify;
  if (name == "iiif3")
    return PyramidLayout::kIiif3;
  return std::nullopt;
}

ParsedPyramid Wrong(const QString& why) {
  return {std::nullopt, why};
}

// The terminal's view of the job: failures on standard error, one line
// each, and a progress line redrawn in place when standard error is a
// terminal.
class PyramidTerminal final : public PyramidHost {
public:
  PyramidTerminal(std::FILE* err, bool showProgress) : err_(err), showProgress_(showProgress) {}

  void setBatch(int before, std::optional<int> total) {
    before_ = before;
    total_ = total;
  }
  void finish() { clearProgress(); }

  void pictureStarted(int number, const QByteArray& path) override {
    number_ = before_ + number;
    name_ = DisplayPath(path.mid(path.lastIndexOf('/') + 1));
    shown_ = -1;
    pictureProgress(0);
  }

  void pictureProgress(double done) override {
    if (!showProgress_)
      return;
    const int percent = static_cast<int>(done * 100);
    if (percent == shown_)
      return;
    shown_ = percent;
    clearProgress();
    const QString of = total_ ? QStringLiteral(" of %1").arg(*total_) : QString();
    Print(err_,
          TerminalText(QStringLiteral("Picture %1%2: %3 (%4%)").arg(number_).arg(of, name_).arg(percent)));
    progressShown_ = true;
  }

  void reportFailure(const PyramidFailure& report) override {
    clearProgress();
    QString line = QStringLiteral("kantorel-split: ");
    const QByteArray& named = report.failure.names();
    if (!report.picture.isEmpty() && named != report.picture)
      line += DisplayPath(report.picture) + QStringLiteral(": ");
    if (!report.file.isEmpty() && named != report.file)
      line += DisplayPath(report.file) + QStringLiteral(": ");
    QString text = DisplayText(report.failure.reason());
    text.replace(u'\n', u' ');
    Print(err_, TerminalText(line + text) + u'\n');
  }

private:
  void clearProgress() {
    if (progressShown_)
      Print(err_, QStringLiteral("\r\x1b[K"));
    progressShown_ = false;
  }

  std::FILE* err_;
  bool showProgress_;
  bool progressShown_ = false;
  int before_ = 0;
  std::optional<int> total_;
  int number_ = 0;
  QString name_;
  int shown_ = -1;
};

std::unique_ptr<QIODevice> OpenNamedList(const QByteArray& name, std::FILE* in, QString* error) {
  auto file = std::make_unique<QFile>();
  const QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
  if (name == "-") {
    if (file->open(fileno(in), mode))
      return file;
    *error = file->errorString();
    return nullptr;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return nullptr;
  }
  if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
    *error = file->errorString();
    ::close(fd);
    return nullptr;
  }
  return file;
}

}  // namespace

bool AsksForPyramid(const QList<QByteArray>& arguments) {
  for (const QByteArray& argument : arguments) {
    if (argument == "--")
      return false;
    if (argument == "--pyramid")
      return true;
  }
  return false;
}

ParsedPyramid ParsePyramidArguments(const QList<QByteArray>& arguments) {
  PyramidOptions options;
  std::optional<PyramidLayout> layout;
  std::optional<QByteArray> tileSize;
  std::optional<QByteArray> overlap;
  std::optional<QString> quality;
  std::optional<TileFormat> format;
  std::optional<QByteArray> id;
  QByteArray folder = ".";
  bool onlyPictures = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QByteArray& arg = arguments[i];
    if (onlyPictures || arg == "-" || !arg.startsWith('-')) {
      options.pictures << QueuedPath(arg);
      continue;
    }
    if (arg == "--") {
      onlyPictures = true;
      continue;
    }
    QByteArray name = arg;
    std::optional<QByteArray> attached;
    if (arg.startsWith("--") && arg.contains('=')) {
      name = arg.left(arg.indexOf('='));
      attached = arg.mid(arg.indexOf('=') + 1);
    }
    const auto value = [&]() -> std::optional<QByteArray> {
      if (attached)
        return attached;
      if (i + 1 >= arguments.size())
        return std::nullopt;
      return arguments[++i];
    };
    const auto flag = [&](const char* long_, const char* short_ = nullptr) {
      return !attached && (name == long_ || (short_ && name == short_));
    };
    if (flag("--pyramid") || flag("--relative-links")) {
      // Pyramid pages always name their files relative to themselves.
    } else if (flag("--zip")) {
      options.job.zip = true;
    } else if (flag("--skip-blank")) {
      options.job.skipBlank = true;
    } else if (const TileFormatInfo* info = attached ? nullptr : FormatOfFlag(name);
               info && info->format != TileFormat::kBmp) {
      const TileFormat given = info->format;
      if (format && *format != given)
        return Wrong(QStringLiteral("--pyramid takes one tile format: --jpg, --png or --webp"));
      format = given;
    } else if (flag("--null", "-0")) {
      options.nullSeparated = true;
    } else if (name == "-r" || name == "--rows" || name == "-c" || name == "--cols") {
      return Wrong(QStringLiteral("--pyramid cuts every level into tiles of --tile-size; it takes no %1")
                       .arg(QString::fromLatin1(name)));
    } else if (flag("--bmp") || flag("--lossless")) {
      return Wrong(QStringLiteral("--pyramid makes JPEG, PNG or WebP tiles; it takes no %1")
                       .arg(QString::fromLatin1(name)));
    } else if (name == "--layout" || name == "--tile-size" || name == "--overlap" || name == "-q" ||
               name == "--quality" || name == "--id" || name == "-o" || name == "--out" ||
               name == "--files-from") {
      const std::optional<QByteArray> given = value();
      if (!given)
        return Wrong(QStringLiteral("%1 needs a value").arg(QString::fromLatin1(name)));
      if (name == "--layout") {
        layout = LayoutNamed(*given);
        if (!layout)
          return Wrong(QStringLiteral("--layout is one of dz, google, zoomify and iiif3, not '%1'")
                           .arg(DisplayPath(*given)));
      } else if (name == "--tile-size") {
        tileSize = given;
      } else if (name == "--overlap") {
        overlap = given;
      } else if (name == "-q" || name == "--quality") {
        quality = QString::fromLocal8Bit(*given);
      } else if (name == "--id") {
        id = given;
      } else if (name == "-o" || name == "--out") {
        folder = *given;
      } else {
        if (options.filesFrom)
          return Wrong(QStringLiteral("--files-from can be given only once"));
        options.filesFrom = given;
      }
    } else {
      return Wrong(QStringLiteral("unknown option '%1'").arg(DisplayPath(arg)));
    }
  }

  PyramidJob& job = options.job;
  job.spec = PyramidSpec::Default(layout.value_or(PyramidLayout::kDeepZoom));
  if (tileSize) {
    const QList<QByteArray> sides = tileSize->toLower().split('x');
    const std::optional<int> width = Whole(sides.front(), 1, kLargestTile);
    const std::optional<int> height = sides.size() == 2 ? Whole(sides.back(), 1, kLargestTile) : width;
    if (!width || !height || sides.size() > 2)
      return Wrong(QStringLiteral("--tile-size needs a number of pixels from 1 to %1, as 256 or 256x256")
                       .arg(kLargestTile));
    if (*width != *height)
      return Wrong(
          QStringLiteral("--pyramid takes square tiles: --tile-size %1 is not").arg(DisplayPath(*tileSize)));
    job.spec.tileSize = *width;
  }
  if (overlap) {
    if (job.spec.layout != PyramidLayout::kDeepZoom)
      return Wrong(
          QStringLiteral("--overlap is for --layout dz only: the other layouts' tiles do not overlap"));
    const std::optional<int> pixels = Whole(*overlap, 0, kLargestTile);
    if (!pixels)
      return Wrong(QStringLiteral("--overlap needs a whole number of pixels from 0 to %1").arg(kLargestTile));
    job.spec.overlap = *pixels;
  }
  if (id) {
    if (job.spec.layout != PyramidLayout::kIiif3)
      return Wrong(QStringLiteral("--id is for --layout iiif3 only"));
    job.id = *id;
  }
  job.tiles.format = format.value_or(TileFormat::kJpg);
  job.tiles.quality = 80;
  if (quality) {
    const QString problem = QualityProblem(*quality);
    if (!problem.isEmpty())
      return Wrong(QStringLiteral("the quality '%1': %2").arg(*quality, problem));
    job.tiles.quality = QualityValue(*quality);
  }
  job.folder = QueuedPath(folder);
  while (job.folder.size() > 1 && job.folder.endsWith('/'))
    job.folder.chop(1);
  return {std::move(options), {}};
}

QByteArray ViewerFolder() {
  QByteArray program(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", program.data(), static_cast<size_t>(program.size()));
  program.truncate(length > 0 ? length : 0);
  return program.left(std::max<qsizetype>(program.lastIndexOf('/'), 0)) + '/' + kViewerFolder;
}

int RunPyramid(const QList<QByteArray>& arguments, std::FILE* in, std::FILE* out, std::FILE* err,
               bool errIsTerminal, int threads) {
  ParsedPyramid parsed = ParsePyramidArguments(arguments);
  if (!parsed.options) {
    Print(err, TerminalText(QStringLiteral("kantorel-split: %1").arg(parsed.error)) +
                   QStringLiteral("\nTry 'kantorel-split --help' for more information.\n"));
    return kExitStopped;
  }
  PyramidOptions& options = *parsed.options;
  options.job.viewer = ViewerFolder();
  options.job.threads = threads;
  std::unique_ptr<QIODevice> list;
  if (options.filesFrom) {
    QString error;
    list = OpenNamedList(*options.filesFrom, in, &error);
    if (!list) {
      Print(err, TerminalText(QStringLiteral("kantorel-split: cannot read the list %1: %2")
                                  .arg(*options.filesFrom == "-" ? QStringLiteral("(standard input)")
                                                                 : DisplayPath(*options.filesFrom),
                                       error)) +
                     u'\n');
      return kExitStopped;
    }
  }
  PictureSource source(WithFoldersOpened(options.pictures), std::move(list), options.nullSeparated);
  const QByteArray& folder = options.job.folder;
  if (!fs::Exists(folder)) {
    try {
      fs::CreateFolders(folder);
    } catch (const std::system_error& e) {
      Print(err, TerminalText(QStringLiteral("kantorel-split: cannot create the folder %1: %2")
                                  .arg(DisplayPath(folder), fs::ErrorText(e.code().value()))) +
                     u'\n');
      return kExitFailures;
    }
  }
  fs::ClearAbandonedFiles(folder);
  PyramidTerminal host(err, errIsTerminal);
  int failures = 0;
  int before = 0;
  for (;;) {
    const QList<QByteArray> batch = source.take(kBatchSize);
    if (batch.isEmpty()) {
      if (before == 0) {
        Print(err, QStringLiteral("kantorel-split: no pictures given\n"));
        return kExitStopped;
      }
      break;
    }
    for (const QString& warning : SameNameWarnings(batch, folder))
      Print(err, TerminalText(warning) + u'\n');
    host.setBatch(before, source.total());
    failures += RunPyramidJob(options.job, batch, host);
    before += static_cast<int>(batch.size());
  }
  host.finish();
  if (!source.readError().isEmpty()) {
    Print(err, TerminalText(QStringLiteral("kantorel-split: the list %1 could not be read to its end: %2")
                                .arg(DisplayPath(*options.filesFrom), source.readError())) +
                   u'\n');
    ++failures;
  }
  Print(out, QStringLiteral("Done.\n"));
  return failures > 0 ? kExitFailures : kExitDone;
}

}  // namespace kantorel::cli
