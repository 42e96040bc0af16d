// Times "Start Splitting" in the shown window against kantorel-split's run
// of the same split, in one process and taking turns, so that both meet the
// same machine: the window's split from the click to "Done." (its boxes
// answered at once), kantorel-split from its arguments to its exit status.
// Prints the medians, and the median of the runs' ratios of the window's
// time to kantorel-split's.
//
//   window_split RUNS PICTURE FOLDER [ARGUMENT...]
//
// The ARGUMENTs are kantorel-split's options (default: -r 2 -c 3 --jpg -q 80);
// the window is given the same through its boxes for these: -r, -c, -q,
// --jpg, --png, --webp, --lossless, --relative-links. Run it on a screen
// (xvfb-run) for a window that paints, or with QT_QPA_PLATFORM=offscreen.

#include "cli/command_line.h"
#include "common/prompts.h"
#include "common/settings_store.h"
#include "ui/form1.h"
#include "ui/surroundings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace kantorel;

// Every box answered with OK, and nothing else asked.
class AnsweringPrompts final : public Prompts {
public:
  int showMessage(const QString& text, int, const QString&) override {
    if (text != u"Done.")
      std::fprintf(stderr, "window_split: the window said: %s\n", qPrintable(text));
    return box_answer::kOk;
  }
  QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
  QStringList openFiles(const QString&, const QString&) override { return {}; }
  QString browseForFolder(const QString&) override { return {}; }
  void openLocation(const QString&) override {}
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The window's boxes set as kantorel-split's arguments say.
void SetOptions(ui::Form1& form, const QStringList& arguments) {
  const auto click = [&](const char* name) { form.findChild<QAbstractButton*>(name)->click(); };
  const auto type = [&](const char* name, const QString& text) {
    form.findChild<QLineEdit*>(name)->setText(text);
  };
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == u"-r")
      type("txtRows", arguments.value(++i));
    else if (argument == u"-c")
      type("txtCols", arguments.value(++i));
    else if (argument == u"-q")
      type("Text4", arguments.value(++i));
    else if (argument == u"--jpg")
      click("optSaveJPG");
    else if (argument == u"--png")
      click("optSavePng");
    else if (argument == u"--webp")
      click("optSaveWebp");
    else if (argument == u"--lossless")
      click("chkLossless");
    else if (argument == u"--relative-links")
      click("chkRelativeLinks");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QStringList arguments = QApplication::arguments().mid(1);
  if (arguments.size() < 3) {
    std::fprintf(stderr, "usage: window_split RUNS PICTURE FOLDER [ARGUMENT...]\n");
    return 2;
  }
  const int runs = std::max(1, arguments.takeFirst().toInt());
  const QString picture = QDir(arguments.takeFirst()).absolutePath();
  const QString folder = QDir(arguments.takeFirst()).absolutePath();
  if (arguments.isEmpty())
    arguments = {"-r", "2", "-c", "3", "--jpg", "-q", "80"};

  QTemporaryDir settingsFolder;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
  QApplication::setOrganizationName(QStringLiteral("Trelvane"));
  QApplication::setApplicationName(QStringLiteral("Kantorel"));
  AnsweringPrompts prompts;
  SettingsStore settings;
  settings.write(settings_key::kShowAgain, QStringLiteral("1"));
  MachineSurroundings surroundings;
  ui::Form1 form(prompts, settings, surroundings);
  SplitOptions split;
  split.threads = SplitThreads(std::getenv("KANTOREL_THREADS"));
  form.setSplitOptions(split);
  form.Form_Load();
  form.imageList().append(QFile::encodeName(picture));
  form.findChild<QLineEdit*>("Text3")->setText(folder);
  SetOptions(form, arguments);
  form.show();
  QApplication::processEvents();

  QList<QByteArray> command;
  for (const QString& argument : arguments + QStringList{"-o", folder, picture})
    command << QFile::encodeName(argument);
  std::FILE* none = std::fopen("/dev/null", "r+");
  std::vector<double> window;
  std::vector<double> commandLine;
  auto* start = form.findChild<QAbstractButton*>("PushButton2");
  for (int run = 0; run < runs; ++run) {
    QDir(folder).removeRecursively();
    QElapsedTimer timer;
    timer.start();
    start->click();
    window.push_back(timer.nsecsElapsed() / 1e9);
    QApplication::processEvents();

    QDir(folder).removeRecursively();
    timer.start();
    if (cli::Run(command, none, none, none, false, split) != cli::kExitDone)
      std::fprintf(stderr, "window_split: kantorel-split reported a failure\n");
    commandLine.push_back(timer.nsecsElapsed() / 1e9);
  }
  std::fclose(none);
  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run)
    ratios.push_back(window[run] / commandLine[run]);
  std::printf(
      "window %.3f s, kantorel-split %.3f s, ratio %.2f (medians of %d runs, the ratio the median of the "
      "runs' "
      "ratios)\n",
      Median(window), Median(commandLine), Median(ratios), runs);
  return 0;
}
