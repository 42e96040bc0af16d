#include "support/pictures.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kantorel::test;

namespace {

// Every file below `folder`, by relative path, with its bytes.
QMap<QString, QByteArray> Tree(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path), ReadFile(path));
  }
  return files;
}

}  // namespace

// GNU Parallel spreading one list of pictures over several kantorel-split
// workers, as the README shows for several machines, here with two workers
// on this one.
class SpreadOverWorkersTest : public QObject {
  Q_OBJECT

private slots:
  void twoWorkersWriteWhatOneRunWrites() {
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (parallel.isEmpty())
      QSKIP("GNU Parallel is not installed (scripts/ensure-packages --tests installs it)");
    QTemporaryDir work;
    QDir(work.path()).mkpath(QStringLiteral("in/more"));
    // Two hundred small pictures of every kind, each base name once.
    QStringList pictures;
    QByteArray list;
    for (int i = 0; i < 200; ++i) {
      const QImage image = Pattern(12 + i % 7, 9 + i % 5);
      const QString path = work.filePath(QStringLiteral("in/%1p%2").arg(i % 2 ? "more/" : "").arg(i));
      switch (i % 3) {
      case 0:
        WritePng(path + QStringLiteral(".png"), image);
        pictures << path + QStringLiteral(".png");
        break;
      case 1:
        WriteJpeg(path + QStringLiteral(".jpg"), image);
        pictures << path + QStringLiteral(".jpg");
        break;
      default:
        WriteFile(path + QStringLiteral(".bmp"), BmpBytes(image.convertToFormat(QImage::Format_RGB32), {}));
        pictures << path + QStringLiteral(".bmp");
      }
      list += pictures.last().toUtf8() + '\0';
    }
    const QString out = work.filePath(QStringLiteral("out"));
    const QStringList options{"-r", "2", "-c", "3", "--jpg", "-q", "80", "-o", out};

    QProcess single;
    single.start(QStringLiteral(KANTOREL_SPLIT_PATH), QStringList(options)
                                                          << QStringLiteral("--") << pictures);
    QVERIFY(single.waitForFinished(300000));
    QCOMPARE(single.exitCode(), 0);
    const QMap<QString, QByteArray> once = Tree(out);
    QCOMPARE(once.size(), 200 * 7);
    QVERIFY(QDir(out).removeRecursively());

    // The same list through two workers, 25 pictures a command.
    QProcess spread;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), work.path());  // parallel keeps its own files there
    spread.setProcessEnvironment(environment);
    spread.start(parallel, QStringList{"-0", "-j2", "-X", "-n", "25", QStringLiteral(KANTOREL_SPLIT_PATH)}
                               << options << QStringLiteral("--"));
    spread.write(list);
    spread.closeWriteChannel();
    QVERIFY(spread.waitForFinished(300000));
    QVERIFY2(spread.exitCode() == 0, spread.readAllStandardError().constData());
    // At most 25 pictures a command: each of the commands said "Done.".
    const QList<QByteArray> said = spread.readAllStandardOutput().split('\n');
    QVERIFY2(said.size() > 8, qPrintable(QString::number(said.size())));
    QCOMPARE(said.count("Done."), said.size() - 1);
    // Byte for byte the same tiles and pages, which name their tiles by the
    // same full paths.
    const QMap<QString, QByteArray> twice = Tree(out);
    QCOMPARE(twice.keys(), once.keys());
    QVERIFY(twice == once);
  }
};

QTEST_GUILESS_MAIN(SpreadOverWorkersTest)
#include "test_spread_over_workers.moc"
