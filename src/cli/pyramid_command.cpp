/*
 * Turns a --pyramid command line into a PyramidJob and runs it over the pictures in batches,
 * reporting on standard error. ParsePyramidArguments walks the options with ArgumentWalker and
 * keeps raw values, checking them only after the walk, once the layout is settled. RunPyramid adds
 * the viewer folder and thread count, opens the picture source, makes the output folder, and hands
 * batches of up to kBatchSize pictures to RunPyramidJob through a PyramidTerminal, which numbers
 * pictures across batches. The exit status becomes kExitFailures when a batch reports failures,
 * the list broke off, or writing to standard error failed.
 */
#include "cli/pyramid_command.h"

#include "cli/command_line.h"
#include "common/conversions.h"
#include "common/failure.h"
#include "common/paths.h"
#include "platform/file_system.h"
#include "split/pyramid/viewer_page.h"

#include <unistd.h>
#include <algorithm>
#include <system_error>

namespace kantorel::cli {
namespace {

// The largest tile and overlap taken, as other deep-zoom tilers take.
constexpr int kLargestTile = 8192;
// The tiles of a pyramid unless a format is asked for.
constexpr TileFormat kDefaultFormat = TileFormat::kJpg;

// The match is exact and case-sensitive, so "DZ" gives nullopt, which the parser turns into an
// error naming the four accepted words.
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

// "A, B or C".
QString OneOf(const QStringList& items) {
  // An empty list gives empty text and a single item stands alone; otherwise all but the last are
  // joined by commas and the last follows "or": {a, b, c} gives "a, b or c".
  if (items.size() < 2)
    return items.join(QString());
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + items.last();
}

// The formats pyramids are made of, as the table of tile formats says: their
// flags, or their names.
QString PyramidFormats(bool flags) {
  // Only entries marked inPyramids are listed, in the table's own order, so the messages follow
  // the table as it changes.
  QStringList formats;
  for (const TileFormatInfo& info : TileFormats())
    if (info.inPyramids)
      formats << QLatin1String(flags ? info.flag : info.name);
  return OneOf(formats);
}

// The options stay empty, so callers test options rather than the error text.
ParsedPyramid Wrong(const QString& why) {
  return {std::nullopt, why};
}

// The terminal's view of the job: failures on standard error, one line
// each, and a progress line redrawn in place when standard error is a
// terminal.
class PyramidTerminal final : public PyramidHost {
public:
  PyramidTerminal(std::FILE* err, bool showProgress) : lines_(err, showProgress) {}

  // `before` is how many pictures earlier batches held; `total` is the source's count, empty while
  // it is not known.
  void setBatch(int before, std::optional<int> total) {
    before_ = before;
    total_ = total;
  }
  void finish() { lines_.clearProgress(); }
  QString writeError() const { return lines_.writeError(); }

  // The job numbers pictures within its batch; adding before_ gives the number across the whole
  // run, so with 40 pictures in earlier batches, picture 3 shows as 43. shown_ is reset so 0% is
  // drawn for each new picture.
  void pictureStarted(int number, const QByteArray& path) override {
    number_ = before_ + number;
    path_ = path;
    shown_ = -1;
    pictureProgress(0);
  }

  // The percent is truncated, so 0.999 shows as 99. A line is redrawn only when the whole percent
  // changes, and never when progress is not shown.
  void pictureProgress(double done) override {
    const int percent = static_cast<int>(done * 100);
    if (percent == shown_ || !lines_.showsProgress())
      return;
    shown_ = percent;
    lines_.progress(number_, total_, path_, QStringLiteral(" (%1%)").arg(percent));
  }

  // Failures are printed whether or not progress is shown.
  void reportFailure(const PyramidFailure& report) override {
    lines_.print(FailureLine(report.picture, report.file, report.failure) + u'\n');
  }

private:
  ErrorLines lines_;
  int before_ = 0;
  std::optional<int> total_;
  int number_ = 0;
  QByteArray path_;
  // The percent last drawn for the current picture; -1 means none yet.
  int shown_ = -1;
};

}  // namespace

// The scan stops at "--" because what follows is pictures: a picture named "--pyramid" does not
// switch the program into this mode.
bool AsksForPyramid(const QList<QByteArray>& arguments) {
  for (const QByteArray& argument : arguments) {
    if (argument == "--")
      return false;
    if (argument == "--pyramid")
      return true;
  }
  return false;
}

// Values are kept raw during the walk and checked afterwards because --overlap and --id depend on
// the layout, which may come after them: "--overlap 1 --layout google" is refused in either order.
ParsedPyramid ParsePyramidArguments(const QList<QByteArray>& arguments) {
  PyramidOptions options;
  std::optional<PyramidLayout> layout;
  std::optional<QByteArray> tileSize;
  std::optional<QByteArray> overlap;
  std::optional<QString> quality;
  std::optional<TileFormat> format;
  std::optional<QByteArray> id;
  QByteArray folder = ".";
  ArgumentWalker walker(arguments, &options.pictures);
  while (walker.nextOption()) {
    const QByteArray& name = walker.name();
    // A format flag written with an attached value is not taken as a tile format.
    const TileFormatInfo* given = walker.hasAttachedValue() ? nullptr : FormatOfFlag(name);
    // Both are accepted and ignored.
    if (walker.isFlag("--pyramid") || walker.isFlag("--relative-links")) {
      // Pyramid pages always name their files relative to themselves.
    } else if (walker.isFlag("--zip")) {
      options.job.zip = true;
    } else if (walker.isFlag("--skip-blank")) {
      options.job.skipBlank = true;
    } else if (walker.isFlag("--null", "-0")) {
      options.nullSeparated = true;
    } else if (walker.isFlag("--help", "-h")) {
      options.help = true;
    } else if (given && given->inPyramids) {
      // The same format given twice is accepted; two different ones are refused.
      if (format && *format != given->format)
        return Wrong(QStringLiteral("--pyramid takes one tile format: %1").arg(PyramidFormats(true)));
      format = given->format;
    } else if (given || walker.isFlag("--lossless")) {
      return Wrong(QStringLiteral("--pyramid makes %1 tiles; it takes no %2")
                       .arg(PyramidFormats(false), QString::fromLatin1(name)));
    } else if (walker.is("--rows", "-r") || walker.is("--cols", "-c")) {
      return Wrong(QStringLiteral("--pyramid cuts every level into tiles of --tile-size; it takes no %1")
                       .arg(QString::fromLatin1(name)));
    } else if (walker.is("--layout") || walker.is("--tile-size") || walker.is("--overlap") ||
               walker.is("--quality", "-q") || walker.is("--id") || walker.is("--out", "-o") ||
               walker.is("--files-from")) {
      const std::optional<QByteArray> value = walker.value();
      if (!value)
        return Wrong(QStringLiteral("option '%1' needs a value").arg(DisplayPath(name)));
      // A repeated --layout, --tile-size, --overlap, --quality, --id or --out replaces the earlier
      // one; only --files-from refuses a second.
      if (walker.is("--layout")) {
        layout = LayoutNamed(*value);
        if (!layout)
          return Wrong(QStringLiteral("--layout is one of dz, google, zoomify and iiif3, not '%1'")
                           .arg(DisplayPath(*value)));
      } else if (walker.is("--tile-size")) {
        tileSize = value;
      } else if (walker.is("--overlap")) {
        overlap = value;
      } else if (walker.is("--quality", "-q")) {
        quality = QString::fromLocal8Bit(*value);
      } else if (walker.is("--id")) {
        id = value;
      } else if (walker.is("--out", "-o")) {
        folder = *value;
      } else {
        if (options.filesFrom)
          return Wrong(QStringLiteral("--files-from can be given only once"));
        options.filesFrom = value;
      }
    } else {
      return Wrong(QStringLiteral("unknown option '%1'").arg(DisplayPath(walker.argument())));
    }
  }

  PyramidJob& job = options.job;
  // The chosen layout's defaults come first (deep zoom when none is given), so a given tile size
  // or overlap overrides them.
  job.settings = PyramidSettings::Default(layout.value_or(PyramidLayout::kDeepZoom));
  if (tileSize) {
    // Lowercasing accepts "256X256". "256" gives one side used for both; "256x256" gives two;
    // "256x256x2" splits into three parts and is refused below.
    const QList<QByteArray> sides = tileSize->toLower().split('x');
    const std::optional<int> width = Pixels(sides.front(), 1);
    const std::optional<int> height = sides.size() == 2 ? Pixels(sides.back(), 1) : width;
    if (!width || !height || sides.size() > 2 || *width > kLargestTile || *height > kLargestTile)
      return Wrong(QStringLiteral("--tile-size needs a number of pixels from 1 to %1, as 256 or 256x256")
                       .arg(kLargestTile));
    // Even within range, "256x512" is refused.
    if (*width != *height)
      return Wrong(
          QStringLiteral("--pyramid takes square tiles: --tile-size %1 is not").arg(DisplayPath(*tileSize)));
    job.settings.tileSize = *width;
  }
  if (overlap) {
    // The layout is final here, so an overlap is refused for every layout except deep zoom.
    if (job.settings.layout != PyramidLayout::kDeepZoom)
      return Wrong(
          QStringLiteral("--overlap is for --layout dz only: the other layouts' tiles do not overlap"));
    const std::optional<int> pixels = Pixels(*overlap, 0);
    if (!pixels || *pixels > kLargestTile)
      return Wrong(QStringLiteral("--overlap needs a whole number of pixels from 0 to %1").arg(kLargestTile));
    job.settings.overlap = *pixels;
  }
  if (id) {
    if (job.settings.layout != PyramidLayout::kIiif3)
      return Wrong(QStringLiteral("--id is for --layout iiif3 only"));
    job.id = *id;
  }
  // Without a format flag the tiles are JPEG.
  job.tiles.format = format.value_or(kDefaultFormat);
  if (quality) {
    // The text is checked first for a message in the quality box's words; only then is it
    // converted.
    const QString problem = QualityProblem(*quality);
    if (!problem.isEmpty())
      return Wrong(QStringLiteral("the quality '%1': %2").arg(*quality, problem));
    job.tiles.quality = QualityValue(*quality);
  }
  // Trailing slashes are trimmed but a lone "/" is kept: "out//" becomes "out".
  job.folder = QueuedPath(folder);
  while (job.folder.size() > 1 && job.folder.endsWith('/'))
    job.folder.chop(1);
  return {std::move(options), {}};
}

// readlink writes no terminator and returns -1 on failure; truncating to the length, or to 0,
// covers both. "/usr/bin/kantorel-split" gives "/usr/bin/" plus kViewerFolder; a failed read
// leaves "/" plus kViewerFolder. A path of 4096 bytes or more is cut short.
QByteArray ViewerFolder() {
  QByteArray program(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", program.data(), static_cast<size_t>(program.size()));
  program.truncate(length > 0 ? length : 0);
  return program.left(std::max<qsizetype>(program.lastIndexOf('/'), 0)) + '/' + kViewerFolder;
}

int RunPyramid(const QList<QByteArray>& arguments, std::FILE* in, std::FILE* out, std::FILE* err,
               bool errIsTerminal, int threads) {
  ParsedPyramid parsed = ParsePyramidArguments(arguments);
  if (!parsed.options)
    return RefuseCommandLine(err, parsed.error);
  PyramidOptions& options = *parsed.options;
  // Help is answered before any file or folder is touched.
  if (options.help)
    return FinishWith(out, err, HelpText(), kExitDone);
  options.job.viewer = ViewerFolder();
  options.job.threads = threads;
  std::optional<PictureSource> source =
      OpenPictures(options.pictures, options.filesFrom, options.nullSeparated, in, err);
  if (!source)
    return kExitStopped;
  const QByteArray& folder = options.job.folder;
  // The folder is made only when missing; when that fails the run stops before any picture is
  // read.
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
  // This runs once, before any batch writes into the folder.
  fs::ClearAbandonedFiles(folder);
  PyramidTerminal host(err, errIsTerminal);
  int status = kExitDone;
  int before = 0;
  for (;;) {
    // The source may learn its total as it reads, so the total is passed anew with each batch.
    const QList<QByteArray> batch = source->take(kBatchSize);
    if (batch.isEmpty()) {
      // An empty first batch means no pictures at all: the run stops without "Done.". An empty
      // later batch simply ends the loop.
      if (before == 0) {
        Print(err, TerminalText(QStringLiteral("kantorel-split: %1")
                                    .arg(NoPicturesGiven(options.pictures, options.filesFrom))) +
                       u'\n');
        return kExitStopped;
      }
      break;
    }
    for (const QString& warning : SameNameWarnings(batch, folder))
      Print(err, TerminalText(warning) + u'\n');
    host.setBatch(before, source->total());
    // Failures in one batch set the status, but the following batches still run.
    if (RunPyramidJob(options.job, batch, host) > 0)
      status = kExitFailures;
    before += static_cast<int>(batch.size());
  }
  // The progress line is cleared so "Done." and any later message start on a clean line.
  host.finish();
  if (ListBrokeOff(*source, options.filesFrom, err) || !host.writeError().isEmpty())
    status = kExitFailures;
  return FinishWith(out, err, QStringLiteral("Done.\n"), status);
}

}  // namespace kantorel::cli
