#include "common/settings_store.h"
#include "kantorel/config.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "ui/form1.h"
#include "ui/qt_prompts.h"
#include "ui/surroundings.h"
#include "ui/top_level.h"
#include "ui/window_arguments.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// On X11 and Wayland systems the window needs one of the two sessions, or a
// platform named explicitly (QT_QPA_PLATFORM or -platform). Qt itself would
// abort with a core dump; say plainly what is missing instead.
bool LacksDisplay(int argc, char* argv[]) {
#if defined(__unix__) && !defined(__APPLE__)
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"))
    return false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return false;
  return true;
#else
  (void)argc;
  (void)argv;
  return false;
#endif
}

// The arguments exactly as the system handed them over: a picture whose
// name is not valid text is still found by it.
QList<QByteArray> ArgumentsOf(int argc, char* argv[]) {
  QList<QByteArray> arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QByteArray(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
  kantorel::platform::GiveLargeBlocksBack();
  // The help and the version need no display.
  switch (kantorel::ui::RequestOf(ArgumentsOf(argc, argv))) {
  case kantorel::ui::WindowRequest::kHelp:
    std::fputs(kantorel::ui::WindowHelpText().toLocal8Bit().constData(), stdout);
    return 0;
  case kantorel::ui::WindowRequest::kVersion:
    std::printf("kantorel %s\n", kantorel::config::kVersion);
    return 0;
  case kantorel::ui::WindowRequest::kOpen:
    break;
  }
  if (LacksDisplay(argc, argv)) {
    std::fprintf(stderr,
                 "kantorel: the window needs a graphical session, and none was found "
                 "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Start it from the desktop, or use kantorel-split, which cuts pictures "
                 "without a window (kantorel-split --help).\n");
    return 1;
  }

  kantorel::fs::RemoveTemporariesOnSignals();
  QApplication app(argc, argv);
  // Qt has taken its own options out of argv; what is left names pictures.
  const kantorel::ui::WindowArguments given = kantorel::ui::ParseWindowArguments(ArgumentsOf(argc, argv));
  if (!given.error.isEmpty()) {
    std::fprintf(stderr, "kantorel: %s\nTry 'kantorel --help' for more information.\n",
                 given.error.toLocal8Bit().constData());
    return 2;
  }
  QApplication::setOrganizationName(QStringLiteral("Trelvane"));
  QApplication::setApplicationName(QString::fromUtf8(kantorel::config::kProductTitle));
  QApplication::setApplicationVersion(QString::fromUtf8(kantorel::config::kVersion));
  // Ties the window to the installed menu entry, whose icon the desktop
  // shows for it (Wayland goes by this name alone).
  QGuiApplication::setDesktopFileName(QStringLiteral("kantorel"));

  kantorel::ui::QtPrompts prompts;
  kantorel::SettingsStore settings;
  kantorel::MachineSurroundings surroundings;
  kantorel::ui::Form1 form(prompts, settings, surroundings);
  prompts.setOwner(&form);
  kantorel::SplitOptions split;
  split.threads = kantorel::SplitThreads(std::getenv("KANTOREL_THREADS"));
  form.setSplitOptions(split);

  kantorel::ui::RunUntrapped(prompts, [&] { form.Form_Load(); });
  // Queued before the window shows, as the list's first entries.
  form.OpenFiles(given.pictures);
  form.show();
  return QApplication::exec();
}
