// Times how long a picture takes to appear in the preview, and the peak
// memory of the process meanwhile.
//
//   preview_time read FILE WIDTHxHEIGHT   reads the picture shrunk to fit the size
//   preview_time window FILE              opens the preview window with a 2 x 3 grid
//                                         and waits until the picture is drawn
//
// Prints one line: the seconds from asking to having the picture (drawn, for
// the window), the processor time the process spent meanwhile on all its
// threads (which a busy machine does not inflate as it does the first), the
// process's peak memory in MB, the memory it held before asking, and what
// was read.

#include "split/base/grid.h"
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

rusage Usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double ProcessorSeconds() {
  const rusage usage = Usage();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakMegabytes() {
  return Usage().ru_maxrss / 1024.0;  // kilobytes on Linux
}

// What was measured, from when it was asked for.
class Measure {
public:
  Measure() : before_(PeakMegabytes()), processor_(ProcessorSeconds()) { timer_.start(); }
  void print(const QString& what) const {
    std::printf("%.3f %.3f %.1f %.1f %s\n", timer_.nsecsElapsed() / 1e9, ProcessorSeconds() - processor_,
                PeakMegabytes(), before_, qPrintable(what));
  }

private:
  double before_;
  double processor_;
  QElapsedTimer timer_;
};

int UsageError() {
  std::fputs("usage: preview_time read FILE WIDTHxHEIGHT | preview_time window FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3)
    return UsageError();
  const QByteArray file(argv[2]);  // a path, as the system names it
  if (std::strcmp(argv[1], "read") == 0 && argc == 4) {
    const QStringList size = QString::fromLatin1(argv[3]).split(u'x');
    if (size.size() != 2)
      return UsageError();
    const Measure measure;
    const kantorel::PreviewPicture picture =
        kantorel::ReadPreviewPicture(file, QSize(size[0].toInt(), size[1].toInt()));
    measure.print(QStringLiteral("read %1x%2 as %3x%4")
                      .arg(picture.fullSize.width())
                      .arg(picture.fullSize.height())
                      .arg(picture.image.width())
                      .arg(picture.image.height()));
    return 0;
  }
  if (std::strcmp(argv[1], "window") == 0 && argc == 3) {
    QApplication app(argc, argv);
    kantorel::ui::PreviewWindow preview(nullptr);
    preview.setGrid(kantorel::Grid(2, 3));
    const Measure measure;
    preview.showPicture(file);
    while (preview.state() == kantorel::ui::PreviewWindow::State::kReading)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    preview.grab();  // drawn once, as the window system would have it
    const QSize screen = preview.screen()->size() * preview.screen()->devicePixelRatio();
    measure.print(QStringLiteral("window on a %1x%2 screen: %3")
                      .arg(screen.width())
                      .arg(screen.height())
                      .arg(preview.note()));
    return preview.state() == kantorel::ui::PreviewWindow::State::kShown ? 0 : 1;
  }
  return UsageError();
}
