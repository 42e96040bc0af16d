/*
 * Drives kantorel-split from the command line: Run parses the arguments, refuses wrong options or
 * values before anything is written, then feeds pictures to RunSplitJob in batches of kBatchSize.
 * PictureSource yields the named pictures first, with folders already opened into their pictures,
 * then names read bit by bit from a --files-from list. TerminalHost answers the job in place of
 * the window, turning progress, failures and notices into standard-error lines through ErrorLines,
 * which keeps a one-line progress display and erases it before any other line. Messages pass
 * through TerminalText, and write errors from Print change the exit status.
 */
#include "cli/command_line.h"

#include "common/conversions.h"
#include "common/error_report.h"
#include "common/failure.h"
#include "imagelist/add_folder.h"
#include "imagelist/file_list.h"
#include "kantorel/config.h"
#include "platform/file_system.h"
#include "split/base/grid.h"
#include "split/base/names.h"
#include "split/read/picture_kinds.h"
#include "split/tiles/tile_formats.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <tuple>
#include <vector>

namespace kantorel::cli {

// Writes the text in the local encoding and flushes at once, returning an empty string on success
// or the system's error text. errno is zeroed first so that a stale value is not reported, EIO is
// used when the stream failed without setting errno, and clearerr lets later writes be judged on
// their own.
QString Print(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  errno = 0;
  const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  if (std::fflush(stream) == 0 && written == static_cast<size_t>(bytes.size()) && !std::ferror(stream))
    return {};
  const int error = errno != 0 ? errno : EIO;
  std::clearerr(stream);
  return QString::fromLocal8Bit(std::strerror(error));
}

// Printed to standard output for --help and to standard error when Run is given no arguments at
// all.
QString HelpText() {
  return QStringLiteral(
      "Usage: kantorel-split [OPTION]... PICTURE...\n"
      "       kantorel-split [OPTION]... --files-from LIST [PICTURE]...\n"
      "       kantorel-split --pyramid [PYRAMID OPTION]... PICTURE...\n"
      "\n"
      "Cuts each PICTURE (BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC or AVIF) into rows x\n"
      "columns tiles named BASE_0001.bmp (or .jpg, .png, .webp) and onwards, and\n"
      "writes BASE.htm, a page whose table puts the tiles back together, into FOLDER.\n"
      "\n"
      "  -r, --rows TEXT        rows of tiles (default 2)\n"
      "  -c, --cols TEXT        columns of tiles (default 3)\n"
      "      --tile-size WxH    tiles of W x H pixels from the top-left corner instead;\n"
      "                         the last column and row hold what is left\n"
      "      --overlap N        each tile reaches N pixels into its neighbours; the\n"
      "                         page still shows every pixel once\n"
      "      --bmp              save tiles as BMP files (the default)\n"
      "      --jpg              save tiles as JPEG files\n"
      "      --png              save tiles as PNG files, keeping transparency\n"
      "      --webp             save tiles as WebP files, keeping transparency\n"
      "      --lossless         with --jpg: a JPEG picture's tiles are copied from its\n"
      "                         compressed blocks, with no new loss; cut lines move to\n"
      "                         the nearest block boundary (8 or 16 pixels), so tiles\n"
      "                         may differ by up to one block; other pictures are\n"
      "                         encoded at the quality, as standard error notes;\n"
      "                         with --webp: lossless WebP tiles\n"
      "  -q, --quality TEXT     JPEG and WebP quality, 0 to 255 (default 80)\n"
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
      "Deep-zoom pyramids: with --pyramid, every level of each PICTURE, halved again\n"
      "and again, is cut into tiles in one of the layouts deep-zoom viewers read,\n"
      "with BASE.htm, a page that zooms and pans over them, opened from the disk.\n"
      "It takes -o, -q, --files-from, -0, --jpg (the default), --png, --webp and:\n"
      "      --layout NAME      dz (Deep Zoom: BASE.dzi and BASE_files/, the default),\n"
      "                         google (BASE/Z/ROW/COL), zoomify (BASE/TileGroupN/)\n"
      "                         or iiif3 (BASE/info.json and IIIF Image API 3 paths)\n"
      "      --tile-size N      tiles of N x N pixels (dz 254, google and zoomify 256,\n"
      "                         iiif3 512)\n"
      "      --overlap N        with dz: tiles reach N pixels into their neighbours\n"
      "                         (default 1)\n"
      "      --zip              each picture's pyramid, page and viewer as one BASE.zip\n"
      "      --skip-blank       tiles of the background alone are not written; the\n"
      "                         page draws the background there\n"
      "      --id URL           with iiif3: the address FOLDER is published at (default:\n"
      "                         ids relative to the page)\n"
      "\n"
      "Relative paths are taken from the current folder; a missing FOLDER is made.\n"
      "A folder given as a PICTURE brings the pictures of its tree, by extension.\n"
      "Option texts are read as the window reads its boxes: \"2 rows\" is 2, and\n"
      "2.5 rounds to 2. Pictures with the same base name going to the same folder\n"
      "overwrite each other's tiles; a warning names them first.\n"
      "\n"
      "Exit status: 0 when every picture was split, 1 when a failure was reported,\n"
      "2 when the options or the command line were wrong.\n");
}

namespace {

// A path taken from the current folder; "." is the folder itself, and a
// leading "./" adds nothing.
QByteArray FromCurrentFolder(QByteArray path) {
  // An absolute path is kept. With the current folder /home/u, "././a.jpg" becomes /home/u/a.jpg.
  // Only leading "./" pieces are dropped, so "a/./b" and ".." stay as written.
  if (path.startsWith(kPathSeparatorByte))
    return path;
  if (path == ".")
    return fs::CurrentFolder();
  while (path.startsWith("./"))
    path.remove(0, 2);
  return fs::CurrentFolder() + kPathSeparatorByte + path;
}

QString Text(const QByteArray& argument) {
  return QString::fromLocal8Bit(argument);
}

}  // namespace

// Only plain decimal digits pass, so "+5", " 5" and "2.5" are refused. A number too large for int
// fails toInt. Values below least are refused, so Pixels("0", 1) gives nothing while Pixels("0",
// 0) gives 0.
std::optional<int> Pixels(const QByteArray& text, int least) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || text.isEmpty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) || value < least)
    return std::nullopt;
  return value;
}

// Moves to the next argument that is an option, queuing every other argument as a picture on the
// way. A lone "-" is a picture, and after "--" every argument is one. Returns false at the end of
// the arguments.
bool ArgumentWalker::nextOption() {
  while (++index_ < arguments_.size()) {
    argument_ = arguments_[index_];
    if (onlyPictures_ || argument_ == "-" || !argument_.startsWith('-')) {
      *pictures_ << QueuedPath(argument_);
      continue;
    }
    if (argument_ == "--") {
      onlyPictures_ = true;
      continue;
    }
    name_ = argument_;
    attached_.reset();
    // Only long options are split at the first '=': "--out=a=b" gives the value "a=b", while
    // "-q=80" stays whole and is later reported as unknown.
    if (argument_.startsWith("--") && argument_.contains('=')) {
      name_ = argument_.left(argument_.indexOf('='));
      attached_ = argument_.mid(argument_.indexOf('=') + 1);
    }
    return true;
  }
  return false;
}

// The whole name must match, so a short option joined to its value, as "-q80", is not recognised.
bool ArgumentWalker::is(const char* longName, const char* shortName) const {
  return name_ == longName || (shortName && name_ == shortName);
}

// A flag with an attached value, as "--null=1", matches nothing here and ends up as an unknown
// option.
bool ArgumentWalker::isFlag(const char* longName, const char* shortName) const {
  return !attached_ && is(longName, shortName);
}

// An attached value wins. Otherwise the next argument is consumed even when it starts with '-', so
// "-o -r" takes "-r" as the folder. After the last argument there is none, which callers report as
// a missing value.
std::optional<QByteArray> ArgumentWalker::value() {
  if (attached_)
    return attached_;
  if (index_ + 1 >= arguments_.size())
    return std::nullopt;
  return arguments_[++index_];
}

QByteArray QueuedPath(const QByteArray& name) {
  return FromCurrentFolder(name);
}

// One pass collects the options; combinations are checked after the loop. A repeated -r, -c, -q or
// -o replaces the earlier value. The tile size and overlap are kept as raw text until the loop
// ends. The result holds either the options or the error text.
Parsed ParseArguments(const QList<QByteArray>& arguments) {
  Options options;
  int formatsGiven = 0;
  std::optional<TileFormat> format;
  bool gridGiven = false;
  std::optional<QByteArray> tileSize;
  std::optional<QByteArray> overlap;
  ArgumentWalker walker(arguments, &options.pictures);
  while (walker.nextOption()) {
    const QByteArray& name = walker.name();
    // Both helpers return false only when the option has no value at all; text decodes the bytes
    // in the local encoding, and its numbers are read later by the grid and quality checks.
    auto value = [&](QByteArray* target) -> bool {
      const std::optional<QByteArray> given = walker.value();
      if (given)
        *target = *given;
      return given.has_value();
    };
    auto text = [&](QString* target) -> bool {
      QByteArray bytes;
      if (!value(&bytes))
        return false;
      *target = Text(bytes);
      return true;
    };
    bool ok = true;
    if (walker.is("--rows", "-r")) {
      ok = text(&options.rows);
      gridGiven = true;
    } else if (walker.is("--cols", "-c")) {
      ok = text(&options.columns);
      gridGiven = true;
    } else if (walker.is("--tile-size")) {
      // emplace marks the option as given and is the target of the value; the text itself is
      // parsed after the loop.
      ok = value(&tileSize.emplace());
    } else if (walker.is("--overlap")) {
      ok = value(&overlap.emplace());
    } else if (walker.is("--quality", "-q")) {
      ok = text(&options.quality);
      options.qualityGiven = true;
    } else if (walker.is("--out", "-o")) {
      ok = value(&options.folder);
    } else if (walker.is("--files-from")) {
      if (options.filesFrom)
        return {std::nullopt, QStringLiteral("--files-from can be given only once")};
      QByteArray list;
      ok = value(&list);
      options.filesFrom = list;
    } else if (walker.isFlag("--null", "-0")) {
      options.nullSeparated = true;
    } else if (walker.isFlag("--relative-links")) {
      options.relativeLinks = true;
    } else if (const TileFormatInfo* given = walker.hasAttachedValue() ? nullptr : FormatOfFlag(name)) {
      if (format != given->format)
        ++formatsGiven;
      format = given->format;
    } else if (walker.isFlag("--lossless")) {
      options.extras.lossless = true;
    } else if (walker.isFlag("--help", "-h")) {
      options.help = true;
    } else if (walker.isFlag("--version")) {
      options.version = true;
    } else {
      // The whole argument, with any "=value", is named in the message.
      return {std::nullopt, QStringLiteral("unknown option '%1'").arg(DisplayPath(walker.argument()))};
    }
    if (!ok)
      return {std::nullopt, QStringLiteral("option '%1' needs a value").arg(DisplayPath(name))};
  }
  // The window's folder box holds a full path; so does ours, so that the
  // page, which names its tiles by their full paths, works from anywhere.
  options.folder = FromCurrentFolder(options.folder);
  QStringList flags;
  for (const TileFormatInfo& info : TileFormats())
    flags << QLatin1String(info.flag);
  // The message names every format flag from TileFormats, the last joined with "and".
  if (formatsGiven > 1)
    return {std::nullopt, QStringLiteral("only one of %1 and %2 can be given")
                              .arg(flags.mid(0, flags.size() - 1).join(QStringLiteral(", ")), flags.last())};
  if (options.nullSeparated && !options.filesFrom)
    return {std::nullopt, QStringLiteral("--null needs --files-from")};
  // With no format flag the format is BMP, so a bare --lossless is checked against BMP and refused
  // when BMP has no lossless form.
  const TileFormatInfo& info = InfoOf(format.value_or(TileFormat::kBmp));
  if (options.extras.lossless && !info.hasLossless) {
    QStringList lossless;
    for (const TileFormatInfo& f : TileFormats())
      if (f.hasLossless)
        lossless << QLatin1String(f.flag);
    return {std::nullopt, QStringLiteral("--lossless needs %1").arg(lossless.join(QStringLiteral(" or ")))};
  }
  // "256X128" is lowercased to "256x128", giving width 256 and height 128. "256" (one side) and
  // "0x64" (a side below 1) are refused.
  if (tileSize) {
    if (gridGiven)
      return {std::nullopt, QStringLiteral("--tile-size cannot be given together with --rows or --cols")};
    const QList<QByteArray> sides = tileSize->toLower().split('x');
    const std::optional<int> width = sides.size() == 2 ? Pixels(sides[0], 1) : std::nullopt;
    const std::optional<int> height = sides.size() == 2 ? Pixels(sides[1], 1) : std::nullopt;
    if (!width || !height)
      return {std::nullopt,
              QStringLiteral("--tile-size '%1' needs a width and a height in pixels, as 256x256")
                  .arg(DisplayPath(*tileSize))};
    options.extras.cellWidth = *width;
    options.extras.cellHeight = *height;
  }
  // Zero is allowed here. Whether the overlap is smaller than the tiles is checked later by
  // OptionValueProblem.
  if (overlap) {
    const std::optional<int> pixels = Pixels(*overlap, 0);
    if (!pixels)
      return {std::nullopt,
              QStringLiteral("--overlap '%1' needs a whole number of pixels").arg(DisplayPath(*overlap))};
    options.extras.overlap = *pixels;
  }
  // The BMP flag and the format are both taken from the same resolved info, so they cannot
  // disagree.
  options.bmp = info.format == TileFormat::kBmp;
  options.extras.format = info.format;
  return {options, {}};
}

// Without a list, the list counts as already ended, so nextFromList yields nothing and take serves
// the named pictures alone.
PictureSource::PictureSource(QList<QByteArray> named, std::unique_ptr<QIODevice> list, bool nullSeparated)
    : named_(std::move(named)), list_(std::move(list)), separator_(nullSeparated ? '\0' : '\n') {
  listEnded_ = !list_;
}

// While a list is being read, the total is unknown until its end; otherwise it is the count of
// named pictures after folders were opened.
std::optional<int> PictureSource::total() const {
  if (list_)
    return std::nullopt;
  return static_cast<int>(named_.size());
}

// Returns the next non-empty name made absolute, or nothing once the list has ended and its buffer
// is drained. Input is read 64 KiB at a time, and only the unfinished tail is kept between reads,
// so memory follows the longest name rather than the list. Example: "a\n\nb" then end of input
// gives "a", skips the empty line, then gives "b", which has no separator.
std::optional<QByteArray> PictureSource::nextFromList() {
  constexpr qsizetype kChunk = 64 * 1024;
  for (;;) {
    const qsizetype end = buffer_.indexOf(separator_, bufferStart_);
    if (end >= 0 || listEnded_) {
      // A whole name, or at the end of the list the last one, which may lack
      // its end.
      QByteArray name = buffer_.mid(bufferStart_, end >= 0 ? end - bufferStart_ : -1);
      bufferStart_ = end >= 0 ? end + 1 : buffer_.size();
      // A list written on Windows ends its lines with CR LF.
      if (separator_ == '\n' && name.endsWith('\r'))
        name.chop(1);
      if (!name.isEmpty())
        return QueuedPath(name);
      // An empty name with no separator after it is the drained end of the list, so nothing is
      // returned instead of reading again.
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
    // A failed read (-1) adds nothing to the buffer. Both a failure and end of input (0) mark the
    // list as ended, and the loop then hands out what is left. Only a failure records readError_
    // for ListBrokeOff.
    buffer_.resize(had + std::max<qsizetype>(got, 0));
    if (got < 0)
      readError_ = list_->errorString();
    if (got <= 0)
      listEnded_ = true;
  }
}

// Named pictures go first, then list names. The result is shorter than most only when both are
// exhausted, which Run uses to end its loop.
QList<QByteArray> PictureSource::take(int most) {
  QList<QByteArray> pictures;
  while (pictures.size() < most && nextNamed_ < named_.size())
    pictures << named_[nextNamed_++];
  while (pictures.size() < most) {
    std::optional<QByteArray> next = nextFromList();
    if (!next)
      break;
    pictures << *next;
  }
  return pictures;
}

// The quality is checked only when it was given. ParseGrid reads the row and column texts as the
// window reads its boxes. kPictureTooSmall is no problem here: no picture is known yet, so that
// check belongs to the job.
QString OptionValueProblem(const Options& options) {
  if (options.qualityGiven) {
    const QString problem = QualityProblem(options.quality);
    if (!problem.isEmpty())
      return QStringLiteral("the quality '%1': %2").arg(options.quality, problem);
  }
  const SplitExtras& extras = options.extras;
  const ParsedGrid parsed =
      ParseGrid({options.rows, options.columns, extras.cellWidth, extras.cellHeight, extras.overlap});
  const QString asked = QStringLiteral("the rows '%1' and columns '%2'").arg(options.rows, options.columns);
  switch (parsed.problem) {
  case GridProblem::kNone:
  case GridProblem::kPictureTooSmall:
    return {};
  case GridProblem::kRowsOrColumnsBelowOne:
    return asked + QStringLiteral(" must be 1 or more: ") + TextOf(SplitNotice::kBadGrid).text;
  case GridProblem::kTooManyRowsOrColumns:
    return asked + QStringLiteral(" are too many: at most %1 each").arg(kCounterLimit);
  case GridProblem::kTooManyCells:
    return asked + QStringLiteral(" make %1 tiles, more than the %2 a picture may have")
                       .arg(static_cast<qint64>(WholeNumber(parsed.rows)) * WholeNumber(parsed.columns))
                       .arg(kMostCells);
  case GridProblem::kOverlapNotSmaller:
    return QStringLiteral("--overlap '%1' must be smaller than the tiles of --tile-size '%2x%3'")
        .arg(extras.overlap)
        .arg(extras.cellWidth)
        .arg(extras.cellHeight);
  }
  return {};
}

// Trailing separators are trimmed so "pics//" and "pics" list alike, while "/" stays itself. Each
// folder is carried with a trailing separator, which chopped(1) removes again. Names with a
// picture extension that do not start with '~' are taken. Paths that are not folders pass
// unchecked, so a missing file reaches the job and fails there.
QList<QByteArray> WithFoldersOpened(const QList<QByteArray>& pictures) {
  QList<QByteArray> opened;
  for (const QByteArray& picture : pictures) {
    if (fs::KindOf(picture) != fs::EntryKind::kFolder) {
      opened << picture;
      continue;
    }
    QByteArray top = picture;
    while (top.size() > 1 && top.endsWith(kPathSeparatorByte))
      top.chop(1);
    QList<QByteArray> folders{top == "/" ? top : top + kPathSeparatorByte};
    CollectSubfolders(folders, [] {});
    for (const QByteArray& listed : std::as_const(folders)) {
      const QByteArray folder = listed.chopped(1);
      try {
        for (const QByteArray& name : GetFileList(folder, QStringLiteral("*.*")))
          if (!name.startsWith('~') && HasPictureExtension(name))
            opened << folder + kPathSeparatorByte + name;
      } catch (const Failure&) {
        // A subfolder that cannot be read brings nothing, as in the window.
      }
    }
  }
  return opened;
}

// Only the batch passed in is compared. The first picture with each base name is remembered, and
// every later one warns naming that first one, so three pictures called a.jpg in different folders
// give two warnings.
QStringList SameNameWarnings(const QList<QByteArray>& batch, const QByteArray& folder) {
  QStringList warnings;
  QHash<QByteArray, QByteArray> firstWithBase;
  for (const QByteArray& picture : batch) {
    const QByteArray base = BaseNameOf(picture);
    const auto earlier = firstWithBase.constFind(base);
    if (earlier == firstWithBase.cend()) {
      firstWithBase.insert(base, picture);
    } else {
      warnings << QStringLiteral(
                      "kantorel-split: warning: %1 and %2 both write %3 and its tiles into %4; the "
                      "later one's replace the earlier one's")
                      .arg(DisplayPath(*earlier), DisplayPath(picture), DisplayPath(base + ".htm"),
                           DisplayPath(folder));
    }
  }
  return warnings;
}

// Code points below 0x20 and from 0x7F to 0x9F become \xHH, so a newline prints as \x0A and ESC as
// \x1B, and the terminal shows these characters instead of acting on them. Since u is at most 0x9F
// in that branch, u >> 4 stays within kHex. Everything above U+009F passes unchanged.
QString TerminalText(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
      out += QStringLiteral("\\x");
      out += QLatin1Char(kHex[u >> 4]);
      out += QLatin1Char(kHex[u & 0xF]);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The picture and the file are prefixed only when set and when the failure does not already name
// that same path, so a failure on the picture itself is not named twice. Newlines become spaces so
// each failure takes one line.
QString FailureText(const QByteArray& picture, const QByteArray& file, const Failure& failure) {
  QString line = QStringLiteral("kantorel-split: ");
  const QByteArray& named = failure.names();
  if (!picture.isEmpty() && named != picture)
    line += DisplayPath(picture) + QStringLiteral(": ");
  if (!file.isEmpty() && named != file)
    line += DisplayPath(file) + QStringLiteral(": ");
  QString text = DisplayText(failure.reason());
  text.replace(u'\n', u' ');
  return line + text;
}

}  // namespace

QString FailureLine(const QByteArray& picture, const QByteArray& file, const Failure& failure) {
  return TerminalText(FailureText(picture, file, failure));
}

// The step is printed as its enum's number.
QString FailureLine(const SplitFailure& failure) {
  return TerminalText(FailureText(failure.picturePath, failure.file, failure.failure) +
                      QStringLiteral(" (step %1)").arg(static_cast<int>(failure.step)));
}

// Always returns kExitStopped, with a hint to --help on the second line.
int RefuseCommandLine(std::FILE* err, const QString& why) {
  Print(err, TerminalText(QStringLiteral("kantorel-split: %1").arg(why)) +
                 QStringLiteral("\nTry 'kantorel-split --help' for more information.\n"));
  return kExitStopped;
}

// If the final text cannot be written, a success becomes kExitFailures. Any other status is kept.
int FinishWith(std::FILE* out, std::FILE* err, const QString& text, int status) {
  const QString error = Print(out, text);
  if (error.isEmpty())
    return status;
  Print(err, QStringLiteral("kantorel-split: cannot write to standard output: %1\n").arg(error));
  return status == kExitDone ? kExitFailures : status;
}

// Only the first write error is kept, for TerminalHost::writeError.
void ErrorLines::write(const QString& text) {
  const QString error = Print(err_, text);
  if (!error.isEmpty() && writeError_.isEmpty())
    writeError_ = error;
}

void ErrorLines::print(const QString& text) {
  clearProgress();
  write(text);
}

// Shown only when progress was asked for, which Run ties to standard error being a terminal. The
// line, for example "Picture 3 of 10: a.jpg", ends without a line end so the next one can
// overwrite it. The name is the part after the last separator.
void ErrorLines::progress(int number, std::optional<int> total, const QByteArray& path, const QString& more) {
  if (!showProgress_)
    return;
  clearProgress();
  // Pictures read from a list are counted as they come: their number in all
  // is not known until the list ends.
  const QString of = total ? QStringLiteral(" of %1").arg(*total) : QString();
  const QByteArray name = path.mid(path.lastIndexOf(kPathSeparatorByte) + 1);
  write(QStringLiteral("Picture %1%2: %3").arg(number).arg(of, DisplayPath(name)) + more);
  progressShown_ = true;
}

void ErrorLines::clearProgress() {
  if (progressShown_) {
    // A carriage return followed by the ANSI erase-to-end-of-line sequence blanks the progress
    // line before other text.
    write(QStringLiteral("\r\x1b[K"));
    progressShown_ = false;
  }
}

TerminalHost::TerminalHost(Options options, std::FILE* err, bool showProgress)
    : options_(std::move(options)), lines_(err, showProgress) {}

void TerminalHost::setBatch(QList<QByteArray> pictures, int before, std::optional<int> total) {
  batch_ = std::move(pictures);
  before_ = before;
  total_ = total;
}

// Values 1 to entryCount number pictures within the batch and are offset by before_, so with 1000
// pictures in earlier batches the batch's first picture shows as 1001. Any other value only clears
// the line.
void TerminalHost::setProgressValue(int value) {
  if (value <= 0 || value > entryCount())
    lines_.clearProgress();
  else
    lines_.progress(before_ + value, total_, entryPath(value));
}

// A folder that cannot be made is said once, and the split ends there:
// every tile would fail the same way.
void TerminalHost::reportFailure(const SplitFailure& failure) {
  // folderFailed_ makes Run stop after this batch with kExitFailures.
  if (failure.step == Step::kMakeFolder) {
    folderFailed_ = true;
    lines_.print(TerminalText(QStringLiteral("kantorel-split: cannot create the folder %1: %2")
                                  .arg(DisplayPath(failure.file), failure.failure.cause())) +
                 u'\n');
    return;
  }
  lines_.print(FailureLine(failure) + u'\n');
}

void TerminalHost::reportNote(const SplitNote& note) {
  lines_.print(
      TerminalText(QStringLiteral("kantorel-split: %1: %2").arg(DisplayPath(note.picturePath), note.text)) +
      u'\n');
}

// The progress line is cleared before any notice is handled.
void TerminalHost::notify(SplitNotice notice) {
  lines_.clearProgress();
  if (notice == SplitNotice::kStopped)
    return;  // only a folder that cannot be made stops it
  // The job says Done once per batch; Run prints "Done." a single time, after the last batch, when
  // this was set.
  if (notice == SplitNotice::kDone) {
    saidDone_ = true;  // said once, after the last batch
    return;
  }
  const NoticeText words = TextOf(notice);
  lines_.print(words.title + QStringLiteral(": ") + DisplayText(words.text) + u'\n');
}

// An empty first batch with no list means every named argument was a folder that yielded no
// pictures, so the first one is named.
QString NoPicturesGiven(const QList<QByteArray>& pictures, const std::optional<QByteArray>& filesFrom) {
  if (filesFrom)
    return QStringLiteral("the list '%1' names no pictures")
        .arg(*filesFrom == "-" ? QStringLiteral("(standard input)") : DisplayPath(*filesFrom));
  if (!pictures.isEmpty())
    return QStringLiteral("the folder '%1' holds no pictures").arg(DisplayPath(pictures.first()));
  return QStringLiteral("no pictures given");
}

namespace {

// The list named by --files-from, opened for reading; standard input for "-".
std::unique_ptr<QIODevice> OpenList(const QByteArray& name, std::FILE* in, QString* error) {
  auto file = std::make_unique<QFile>();
  // Unbuffered, so that names piped in are split as soon as they arrive
  // rather than when a whole buffer has filled.
  const QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
  bool opened = false;
  QString reason;
  if (name == "-") {
    // The QFile wraps standard input's descriptor without taking ownership, so closing the QFile
    // leaves the stream open.
    opened = file->open(fileno(in), mode);
    reason = file->errorString();
  } else {
    // Opened by its bytes: a name Qt would have to decode may not be the
    // file's any more.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    // errno is read right after ::open, and matters only when fd < 0. Otherwise the reason is
    // replaced by QFile's own error if wrapping fails.
    reason = QString::fromLocal8Bit(std::strerror(errno));
    opened = fd >= 0 && file->open(fd, mode, QFileDevice::AutoCloseHandle);
    // QFile did not take the descriptor, so it is closed here.
    if (fd >= 0 && !opened) {
      reason = file->errorString();
      ::close(fd);
    }
  }
  if (!opened) {
    *error = QStringLiteral("cannot read the list %1: %2")
                 .arg(name == "-" ? QStringLiteral("(standard input)") : DisplayPath(name), reason);
    return nullptr;
  }
  return file;
}

}  // namespace

// Folders among the named pictures are opened now, but the list is only opened, not read. When the
// list cannot be opened, the error is printed and nothing is returned, so Run stops with
// kExitStopped.
std::optional<PictureSource> OpenPictures(const QList<QByteArray>& pictures,
                                          const std::optional<QByteArray>& filesFrom, bool nullSeparated,
                                          std::FILE* in, std::FILE* err) {
  std::unique_ptr<QIODevice> list;
  if (filesFrom) {
    QString error;
    list = OpenList(*filesFrom, in, &error);
    if (!list) {
      Print(err, TerminalText(QStringLiteral("kantorel-split: %1").arg(error)) + u'\n');
      return std::nullopt;
    }
  }
  return PictureSource(WithFoldersOpened(pictures), std::move(list), nullSeparated);
}

// Reports whether reading the list failed before its end, printing why once.
bool ListBrokeOff(const PictureSource& source, const std::optional<QByteArray>& filesFrom, std::FILE* err) {
  if (source.readError().isEmpty())
    return false;
  Print(err, TerminalText(QStringLiteral("kantorel-split: the list %1 could not be read to its end: %2")
                              .arg(DisplayPath(filesFrom.value_or(QByteArray())), source.readError())) +
                 u'\n');
  return true;
}

int Run(const QList<QByteArray>& arguments, std::FILE* in, std::FILE* out, std::FILE* err, bool errIsTerminal,
        const SplitOptions& split) {
  // With no arguments the help goes to standard error, and the run counts as stopped.
  if (arguments.isEmpty()) {
    Print(err, HelpText());
    return kExitStopped;
  }
  const Parsed parsed = ParseArguments(arguments);
  if (!parsed.options)
    return RefuseCommandLine(err, parsed.error);
  const Options& options = *parsed.options;
  if (options.help)
    return FinishWith(out, err, HelpText(), kExitDone);
  if (options.version)
    return FinishWith(
        out, err, QStringLiteral("kantorel-split %1\n").arg(QString::fromUtf8(config::kVersion)), kExitDone);
  // Values that cannot cut any picture are refused before anything is
  // written, as a wrong command line is.
  const QString problem = OptionValueProblem(options);
  if (!problem.isEmpty()) {
    Print(err, TerminalText(QStringLiteral("kantorel-split: %1").arg(problem)) + u'\n');
    return kExitStopped;
  }
  std::optional<PictureSource> source =
      OpenPictures(options.pictures, options.filesFrom, options.nullSeparated, in, err);
  if (!source)
    return kExitStopped;
  TerminalHost host(options, err, errIsTerminal);

  // The job runs on one batch at a time, so that however long the list,
  // only one batch of names is held. A run with no picture at all is refused
  // before anything is written, saying what was given.
  int status = kExitDone;
  int before = 0;
  // take falls short only when the source is exhausted, so a short batch ends the loop without
  // another read. A full last batch leads to one more take, which returns empty and breaks at the
  // check below because before is positive.
  for (;;) {
    QList<QByteArray> batch = source->take(kBatchSize);
    const int size = static_cast<int>(batch.size());
    if (size == 0 && before > 0)
      break;
    if (size == 0) {
      Print(err, TerminalText(QStringLiteral("kantorel-split: %1: %2")
                                  .arg(NoPicturesGiven(options.pictures, options.filesFrom),
                                       TextOf(SplitNotice::kNoFiles).text)) +
                     u'\n');
      return kExitStopped;
    }
    for (const QString& warning : SameNameWarnings(batch, options.folder))
      Print(err, TerminalText(warning) + u'\n');
    // before carries the count of earlier batches, so progress numbers continue across batches.
    // total stays unknown for list sources.
    host.setBatch(std::move(batch), before, source->total());
    const SplitSummary summary = RunSplitJob(host, split);
    // The options were checked before the job: its own checks stop nothing.
    if (summary.stoppedAtCheck)
      return kExitStopped;
    // A folder that could not be made ends the run at once, without taking further batches.
    if (host.folderFailed())
      return kExitFailures;
    if (summary.failures > 0)
      status = kExitFailures;
    before += size;
    if (size < kBatchSize)
      break;
  }
  // A list that broke off turns an otherwise clean run into a failure, even though every picture
  // read from it was split.
  if (ListBrokeOff(*source, options.filesFrom, err))
    status = kExitFailures;
  if (!host.writeError().isEmpty() && status == kExitDone)
    status = kExitFailures;
  // "Done." is printed only when the job announced it, and a failure to write it can still change
  // the status.
  if (!host.saidDone())
    return status;
  return FinishWith(out, err, QStringLiteral("Done.\n"), status);
}

}  // namespace kantorel::cli
