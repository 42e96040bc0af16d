#pragma once

#include "split/split_job.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

// kantorel-split: the split job without a window. Options hold the same
// texts the window's boxes would, and go through the same conversions.
namespace kantorel::cli {

struct Options {
  QString rows = QStringLiteral("2");
  QString columns = QStringLiteral("3");
  bool bmp = true;
  QString quality = QStringLiteral("80");
  QString folder = QStringLiteral(".");
  QStringList pictures;
  bool help = false;
  bool version = false;
};

// The parsed command line, or the reason it is wrong.
struct Parsed {
  std::optional<Options> options;
  QString error;
};

Parsed ParseArguments(const QStringList& arguments);  // without the program name

QString HelpText();

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailures = 1;
inline constexpr int kExitStopped = 2;

// The job's host for a terminal: reports go to standard error, "Done." to
// standard output, and when standard error is a terminal a progress line is
// redrawn in place.
class TerminalHost final : public SplitHost {
public:
  TerminalHost(Options options, std::FILE* out, std::FILE* err, bool showProgress);

  QString rowsText() override { return options_.rows; }
  QString columnsText() override { return options_.columns; }
  bool saveAsBmp() override { return options_.bmp; }
  QString qualityText() override { return options_.quality; }
  QString outputFolderText() override { return options_.folder; }
  int entryCount() override { return static_cast<int>(options_.pictures.size()); }
  QString entryText(int entry) override { return options_.pictures.at(entry - 1); }

  void setProgressMaximum(int maximum) override { maximum_ = maximum; }
  void setProgressValue(int value) override;
  void setPointer(Pointer) override {}
  int showMessage(const QString& text, int style, const QString& title) override;

private:
  void clearProgress();

  Options options_;
  std::FILE* out_;
  std::FILE* err_;
  bool showProgress_;
  bool progressShown_ = false;
  int maximum_ = 0;
};

// Runs the whole command; returns the exit status.
int Run(const QStringList& arguments, std::FILE* out, std::FILE* err, bool errIsTerminal);

}  // namespace kantorel::cli
