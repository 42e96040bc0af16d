/*
 * Runs one split twice on the same two pictures. The first run goes through the main window's
 * options and boxes, the second through cli::Run with matching arguments, and both output folders
 * must hold the same files byte for byte. Contents snapshots a folder as relative path to bytes,
 * and MakePictures writes a JPEG and a partly transparent PNG. The window's output is read and
 * then deleted, so the command line writes into the same, now empty, folder path.
 */
#include "ui/window_fixture.h"

#include "cli/command_line.h"
#include "support/pictures.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

using namespace kantorel;
using kantorel::test::WindowFixture;

namespace {

// Every file under `folder` by its path below it, with its bytes.
QMap<QString, QByteArray> Contents(const QString& folder) {
  QMap<QString, QByteArray> files;
  // Hidden files are included and subfolders are walked, so every file either run writes is
  // compared.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Keys are relative to the folder, so two runs into the same path compare by name; a QMap
    // keeps them sorted, whatever order the iterator walks in.
    files.insert(QDir(folder).relativeFilePath(path), test::ReadFile(path));
  }
  return files;
}

// A JPEG, and a PNG that is partly transparent: what the new formats keep
// and what lossless JPEG tiles copy.
QStringList MakePictures(const QString& folder) {
  const QString jpeg = folder + QStringLiteral("/photo.jpg");
  test::WriteJpeg(jpeg, test::Pattern(130, 90));
  QImage clear = test::Pattern(110, 70).convertToFormat(QImage::Format_ARGB32);
  // In 10-pixel cells where (x/10 + y/10) % 3 is 0, alpha becomes (x × 7) % 256; for example pixel
  // (20, 10) is in a cell where 2 + 1 = 3 gives 0, and it gets alpha 140.
  for (int y = 0; y < clear.height(); ++y)
    for (int x = 0; x < clear.width(); ++x)
      if ((x / 10 + y / 10) % 3 == 0)
        clear.setPixel(x, y, qRgba(x, y, 0, (x * 7) % 256));
  const QString png = folder + QStringLiteral("/clear.png");
  test::PngOptions alpha;
  // Without this option the written PNG would drop the transparency the test relies on.
  alpha.alpha = true;
  test::WritePng(png, clear, alpha);
  return {jpeg, png};
}

}  // namespace

class TestWindowAndCommandLine : public QObject {
  Q_OBJECT

private slots:
  // The window's options give the job what the command line's do: the
  // same tiles and pages, byte for byte, into the same folder.
  void theWindowSplitsAsTheCommandLine_data() {
    QTest::addColumn<QStringList>("clicks");     // the window's options ticked or chosen, in order
    QTest::addColumn<QStringList>("boxes");      // "name=text" typed into the window's boxes
    QTest::addColumn<QStringList>("arguments");  // kantorel-split's, before the pictures
    QTest::addRow("PNG") << QStringList{"optSavePng"} << QStringList{} << QStringList{"--png"};
    // The number typed into Text4 corresponds to the command line's -q quality.
    QTest::addRow("WebP") << QStringList{"optSaveWebp"} << QStringList{"Text4=77"}
                          << QStringList{"--webp", "-q", "77"};
    QTest::addRow("lossless WebP") << QStringList{"optSaveWebp", "chkLossless"} << QStringList{}
                                   << QStringList{"--webp", "--lossless"};
    QTest::addRow("lossless JPEG") << QStringList{"optSaveJPG", "chkLossless"} << QStringList{}
                                   << QStringList{"--jpg", "--lossless"};
    QTest::addRow("a tile size and overlap")
        << QStringList{"chkTileSize"} << QStringList{"txtTileWidth=50", "txtTileHeight=40", "txtOverlap=3"}
        << QStringList{"--tile-size", "50x40", "--overlap", "3"};
    QTest::addRow("overlap with rows and columns")
        << QStringList{"optSaveJPG"} << QStringList{"txtRows=3", "txtCols=4", "txtOverlap=5"}
        << QStringList{"--jpg", "-r", "3", "-c", "4", "--overlap", "5"};
    QTest::addRow("relative links") << QStringList{"chkRelativeLinks"} << QStringList{}
                                    << QStringList{"--relative-links"};
  }
  void theWindowSplitsAsTheCommandLine() {
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QStringList pictures = MakePictures(dir.path());
    const QString out = dir.filePath(QStringLiteral("out"));

    WindowFixture window;
    for (const QString& picture : pictures)
      window.form.imageList().append(QFile::encodeName(picture));
    for (const QString& name : clicks)
      QTest::mouseClick(window.control(qPrintable(name)), Qt::LeftButton);
    for (const QString& box : boxes)
      window.control<QLineEdit>(qPrintable(box.section(u'=', 0, 0)))->setText(box.section(u'=', 1));
    window.control<QLineEdit>("Text3")->setText(out);
    QTest::mouseClick(window.control("PushButton2"), Qt::LeftButton);
    // The window's last message must be "Done.", which shows that the split finished before its
    // output is read.
    QCOMPARE(window.prompts.messages().back().text, QStringLiteral("Done."));
    QCOMPARE(window.prompts.reportedSteps(), QList<int>{});
    const QMap<QString, QByteArray> fromWindow = Contents(out);
    // The folder is emptied so that files left by the window cannot stand in for files the command
    // line failed to write.
    QVERIFY(QDir(out).removeRecursively());

    QList<QByteArray> command;
    // The order is the row's options, then -o and the output folder, then the pictures, all as
    // UTF-8.
    for (const QString& argument : arguments + QStringList{"-o", out} + pictures)
      command << argument.toUtf8();
    // Temporary streams serve as standard input and as both output streams, and each is closed by
    // std::fclose when it goes out of scope.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> said(std::tmpfile(), std::fclose);
    QCOMPARE(cli::Run(command, in.get(), said.get(), said.get(), false), cli::kExitDone);
    const QMap<QString, QByteArray> fromCommandLine = Contents(out);

    // Both runs must produce exactly the same set of file names.
    QCOMPARE(fromWindow.keys(), fromCommandLine.keys());
    // More than four files are required, so two runs that write almost nothing cannot pass by
    // matching each other.
    QVERIFY(fromWindow.size() > 2 * 2);
    // Each mismatching file is reported by its relative path.
    for (auto file = fromWindow.cbegin(); file != fromWindow.cend(); ++file)
      QVERIFY2(file.value() == fromCommandLine.value(file.key()), qPrintable(file.key()));
  }
};

QTEST_MAIN(TestWindowAndCommandLine)
#include "test_window_and_command_line.moc"
