// Times how long a picture takes to appear in the preview, and the peak
// memory of the process meanwhile.
//
//   preview_time read FILE WIDTHxHEIGHT   reads the picture shrunk to fit the size
//   preview_time window FILE              opens the preview window with a 2 x 3 grid
//                                         and waits until the picture is drawn
//
// Prints one line: the seconds from asking to having the picture (drawn, for
// the window), the process's peak memory in MB, the memory it held before
// asking, and what was read.

#include "split/grid.h"
#include "split/preview_picture.h"
#include "ui/preview_window.h"

#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <cstdio>
#include <cstring>

namespace {

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

int Usage() {
  std::fputs("usage: preview_time read FILE WIDTHxHEIGHT | preview_time window FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3)
    return Usage();
  const QString file = QString::fromLocal8Bit(argv[2]);
  if (std::strcmp(argv[1], "read") == 0 && argc == 4) {
    const QStringList size = QString::fromLatin1(argv[3]).split(u'x');
    if (size.size() != 2)
      return Usage();
    const double before = PeakMegabytes();
    QElapsedTimer timer;
    timer.start();
    const kantorel::PreviewPicture picture =
        kantorel::ReadPreviewPicture(file, QSize(size[0].toInt(), size[1].toInt()));
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.3f %.1f %.1f read %dx%d as %dx%d\n", seconds, PeakMegabytes(), before,
                picture.fullSize.width(), picture.fullSize.height(), picture.image.width(),
                picture.image.height());
    return 0;
  }
  if (std::strcmp(argv[1], "window") == 0 && argc == 3) {
    QApplication app(argc, argv);
    kantorel::ui::PreviewWindow preview(nullptr);
    preview.setGrid(kantorel::Grid(2, 3));
    const double before = PeakMegabytes();
    QElapsedTimer timer;
    timer.start();
    preview.showPicture(file);
    while (preview.state() == kantorel::ui::PreviewWindow::State::kReading)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    preview.grab();  // drawn once, as the window system would have it
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QSize screen = preview.screen()->size() * preview.screen()->devicePixelRatio();
    std::printf("%.3f %.1f %.1f window on a %dx%d screen: %s\n", seconds, PeakMegabytes(), before,
                screen.width(), screen.height(), qPrintable(preview.note()));
    return preview.state() == kantorel::ui::PreviewWindow::State::kShown ? 0 : 1;
  }
  return Usage();
}
