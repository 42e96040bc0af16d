#pragma once

#include "split/split_job.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <cstdio>
#include <memory>
#include <optional>

// kantorel-split: the split job without a window. Options hold the same
// texts the window's boxes would, and go through the same conversions.
// Arguments, list entries and paths are bytes, as the system hands them
// over: they reach the file system exactly as given.
namespace kantorel::cli {

struct Options {
  QString rows = QStringLiteral("2");
  QString columns = QStringLiteral("3");
  bool bmp = true;
  SplitExtras extras;  // PNG or WebP tiles, lossless tiles, tiles by size, overlap
  QString quality = QStringLiteral("80");
  bool qualityGiven = false;
  QByteArray folder = ".";              // a full path once parsed
  bool relativeLinks = false;           // pages name their tiles by file name alone
  QList<QByteArray> pictures;           // full paths, in the order given
  std::optional<QByteArray> filesFrom;  // a list of further pictures; "-": standard input
  bool nullSeparated = false;           // the list's names end with NUL, not a line end
  bool help = false;
  bool version = false;
};

// The parsed command line, or the reason it is wrong.
struct Parsed {
  std::optional<Options> options;
  QString error;
};

Parsed ParseArguments(const QList<QByteArray>& arguments);  // without the program name

// Walks a command line's options, whose value is attached ("--out=FOLDER",
// long options only) or the argument after them, and puts the pictures
// named among them (everything after "--", "-", and whatever does not start
// with "-") in `pictures` as full paths, in the order given, as the window's
// ways of adding give them.
class ArgumentWalker {
public:
  ArgumentWalker(const QList<QByteArray>& arguments, QList<QByteArray>* pictures)
      : arguments_(arguments), pictures_(pictures) {}

  // Moves on to the next option; false after the last argument.
  bool nextOption();
  // The option as given.
  const QByteArray& argument() const { return argument_; }
  // The option's name, without an attached value.
  const QByteArray& name() const { return name_; }
  bool is(const char* longName, const char* shortName = nullptr) const;
  // The option is named so and has no attached value, as a flag.
  bool isFlag(const char* longName, const char* shortName = nullptr) const;
  bool hasAttachedValue() const { return attached_.has_value(); }
  // The option's value: the attached one, or the next argument, which is
  // then passed over; none after the last argument.
  std::optional<QByteArray> value();

private:
  const QList<QByteArray>& arguments_;
  qsizetype index_ = -1;
  QList<QByteArray>* pictures_;
  bool onlyPictures_ = false;
  QByteArray argument_;
  QByteArray name_;
  std::optional<QByteArray> attached_;
};

// A whole number of pixels written in decimal digits, from `least` up;
// none when the text is anything else.
std::optional<int> Pixels(const QByteArray& text, int least);

QString HelpText();

// A picture named on the command line or in a list, as the list holds it:
// a full path, relative ones taken from the current folder.
QByteArray QueuedPath(const QByteArray& name);

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailures = 1;
inline constexpr int kExitStopped = 2;

// The pictures to split, read as they are needed: first those named on the
// command line, then those of the list, so that a list of any length takes
// no more memory than its longest name.
class PictureSource {
public:
  // `list` may be null (no list). Its names end with a line end (LF, or CR
  // LF), or with NUL when `nullSeparated`; a final name may lack its end,
  // and empty names are skipped.
  PictureSource(QList<QByteArray> named, std::unique_ptr<QIODevice> list, bool nullSeparated);

  // Up to `most` further pictures; fewer only at the end.
  QList<QByteArray> take(int most);

  // How many pictures there are in all, when that is known before reading
  // them (no list).
  std::optional<int> total() const;

  // Why the list could not be read to its end; empty when it could.
  QString readError() const { return readError_; }

private:
  std::optional<QByteArray> nextFromList();

  QList<QByteArray> named_;
  qsizetype nextNamed_ = 0;
  std::unique_ptr<QIODevice> list_;
  char separator_;
  QByteArray buffer_;
  qsizetype bufferStart_ = 0;
  bool listEnded_ = false;
  QString readError_;
};

// Why the option values cannot cut any picture, in one line; empty text
// when they can. Rows or columns below 1 are left to the job's own check.
QString OptionValueProblem(const Options& options);

// The pictures named on the command line, each folder among them replaced by
// the pictures of its tree (by extension, case ignored) in the order the
// window lists a dropped folder: its own files, then those of its visible
// subfolders level by level; names beginning with "~" left out.
QList<QByteArray> WithFoldersOpened(const QList<QByteArray>& pictures);

// The warnings for pictures of one batch that would write the same files
// (they have the same base name, or are the same picture named again): one
// line for each later one, naming it and the earlier one.
QStringList SameNameWarnings(const QList<QByteArray>& batch, const QByteArray& folder);

// Text for a terminal: control characters, which a terminal would act on
// (retitling it, clearing the screen), written as \xHH.
QString TerminalText(const QString& text);

// One line that reports a failure: the picture and the file it concerns,
// unless its own text names them already (either may be empty), then that
// text; for a split's failure, then its step.
QString FailureLine(const QByteArray& picture, const QByteArray& file, const Failure& failure);
QString FailureLine(const SplitFailure& failure);

// Writes the text out at once; the system's words for why it could not be
// written (a full disk, a closed stream), or empty text.
QString Print(std::FILE* stream, const QString& text);

// Says on standard error why the command line is wrong, with a hint;
// returns the status to end with.
int RefuseCommandLine(std::FILE* err, const QString& why);

// Writes what was asked for (the help, "Done.") to standard output and
// returns `status`, or a failure's status when it could not be written,
// saying so on standard error.
int FinishWith(std::FILE* out, std::FILE* err, const QString& text, int status);

// Standard error as the command writes to it: whole lines and, when it is a
// terminal, a progress line redrawn in place and cleared before any other
// line. Keeps the first reason a line could not be written.
class ErrorLines {
public:
  ErrorLines(std::FILE* err, bool showProgress) : err_(err), showProgress_(showProgress) {}

  bool showsProgress() const { return showProgress_; }
  // A line of its own; `text` ends with its line end.
  void print(const QString& text);
  // The progress line, "Picture 3 of 10: NAME" and whatever `more` says,
  // in place of the one before. `total`: when known.
  void progress(int number, std::optional<int> total, const QByteArray& path, const QString& more = {});
  void clearProgress();
  QString writeError() const { return writeError_; }

private:
  void write(const QString& text);

  std::FILE* err_;
  bool showProgress_;
  bool progressShown_ = false;
  QString writeError_;
};

// The pictures named on the command line, folders opened, then those of the
// list named by --files-from (standard input for "-"); none, having said why
// on standard error, when the list cannot be opened.
std::optional<PictureSource> OpenPictures(const QList<QByteArray>& pictures,
                                          const std::optional<QByteArray>& filesFrom, bool nullSeparated,
                                          std::FILE* in, std::FILE* err);

// What was given that holds no picture: the list, the folders, or nothing.
QString NoPicturesGiven(const QList<QByteArray>& pictures, const std::optional<QByteArray>& filesFrom);

// Says on standard error when the list could not be read to its end; true
// when it could not.
bool ListBrokeOff(const PictureSource& source, const std::optional<QByteArray>& filesFrom, std::FILE* err);

// The job's host for a terminal: reports go to standard error, "Done." to
// standard output, and when standard error is a terminal a progress line is
// redrawn in place. The job runs on one batch of pictures at a time; the
// host numbers them across batches.
class TerminalHost final : public SplitHost {
public:
  TerminalHost(Options options, std::FILE* err, bool showProgress);

  // The next batch; `before` pictures were split in earlier batches, and
  // `total`, when known, is the number of pictures of all batches.
  void setBatch(QList<QByteArray> pictures, int before, std::optional<int> total);
  // Whether the job said "Done." (it holds it back for the end of the run).
  bool saidDone() const { return saidDone_; }
  // Whether the output folder could not be made (the job then stopped).
  bool folderFailed() const { return folderFailed_; }
  // Why a line could not be written to standard error; empty when all were.
  QString writeError() const { return lines_.writeError(); }

  QString rowsText() override { return options_.rows; }
  QString columnsText() override { return options_.columns; }
  bool saveAsBmp() override { return options_.bmp; }
  QString qualityText() override { return options_.quality; }
  QByteArray outputFolder() override { return options_.folder; }
  bool relativeLinks() override { return options_.relativeLinks; }
  SplitExtras extras() override { return options_.extras; }
  int entryCount() override { return static_cast<int>(batch_.size()); }
  QByteArray entryPath(int entry) override { return batch_.at(entry - 1); }

  void setProgressMaximum(int) override {}
  void setProgressValue(int value) override;
  void setPointer(Pointer) override {}
  void reportFailure(const SplitFailure& failure) override;
  void reportNote(const SplitNote& note) override;
  void notify(SplitNotice notice) override;
  bool stopRequested() override { return folderFailed_; }

private:
  Options options_;
  ErrorLines lines_;
  QList<QByteArray> batch_;
  int before_ = 0;
  std::optional<int> total_;
  bool saidDone_ = false;
  bool folderFailed_ = false;
};

// How many pictures one run of the job takes at most.
inline constexpr int kBatchSize = 1000;

// Runs the whole command of a split into a grid (--pyramid runs
// RunPyramid instead); returns the exit status. `in` is what
// "--files-from -" reads.
int Run(const QList<QByteArray>& arguments, std::FILE* in, std::FILE* out, std::FILE* err, bool errIsTerminal,
        const SplitOptions& split = {});

}  // namespace kantorel::cli
