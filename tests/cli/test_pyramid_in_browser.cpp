#include "split/pyramid/pyramid_shape.h"
#include "support/browser.h"
#include "support/pictures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(kantorel::PyramidLayout)

using namespace kantorel;
using namespace kantorel::test;

namespace {

// Put at the top of a copy of the page, before the viewer: every picture
// the page asks for, and whether it came, written into the page as JSON in
// <pre id="probe">. Animation frames are run on timers: headless Chromium
// runs timers in the virtual time it is given, so the viewer's whole work
// fits in that time and the page is taken once it is done, not at a moment
// that depends on the machine's load.
constexpr char kProbe[] = R"(<script>
(function () {
  window.requestAnimationFrame = function (f) { return setTimeout(function () { f(performance.now()); }, 16); };
  window.cancelAnimationFrame = function (id) { clearTimeout(id); };
  var seen = {asked: [], loaded: [], failed: []};
  function show() {
    var out = document.getElementById('probe');
    if (!out) {
      out = document.createElement('pre');
      out.id = 'probe';
      document.documentElement.appendChild(out);
    }
    out.textContent = JSON.stringify(seen);
  }
  var src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    get: src.get,
    set: function (url) {
      if (!/^(data|blob):/.test(url)) {
        seen.asked.push(url);
        this.addEventListener('load', function () { seen.loaded.push(url); show(); });
        this.addEventListener('error', function () { seen.failed.push(url); show(); });
      }
      src.set.call(this, url);
      show();
    }
  });
  window.addEventListener('load', show);
})();
</script>
)";

// The window; Chromium keeps part of its height for bars while the page is
// laid out and takes the screenshot at the full size, stretching or moving
// the picture up and down: only the middle row of the screenshot is read.
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;

// A white picture with a blue block, whose right edge, at x = 1280, is a
// tile boundary: the tiles right of it are white, blank to --skip-blank.
constexpr int kWidth = 2000;
constexpr int kHeight = 1200;
constexpr int kTile = 128;
const QRgb kBlue = qRgb(40, 90, 200);
const QRgb kWhite = qRgb(255, 255, 255);

QImage Picture() {
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  picture.fill(kWhite);
  for (int y = 200; y < 1000; ++y)
    for (int x = 200; x < 1280; ++x)
      picture.setPixel(x, y, kBlue);
  return picture;
}

struct Seen {
  QString title;
  QStringList asked;  // as the page wrote them: relative to it, percent-encoded
  int settled = 0;    // loaded or failed
  QStringList failed;
  QImage shot;
  QString problem;  // why nothing could be read
};

class Browser {
public:
  Browser(const QString& work, const QString& name, const QString& address) : work_(work), name_(name) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), work);
    process_.setProcessEnvironment(environment);
    process_.start(
        ChromiumProgram(),
        HeadlessChromium(work + "/profile-" + name, kWindowWidth, kWindowHeight) +
            QStringList{"--virtual-time-budget=20000", "--screenshot=" + shotPath(), "--dump-dom", address});
  }

  Seen result() {
    Seen seen;
    if (!process_.waitForFinished(180000)) {
      seen.problem = QStringLiteral("the browser did not finish");
      return seen;
    }
    const QString dom = QString::fromUtf8(process_.readAllStandardOutput());
    seen.shot = QImage(shotPath());
    const QRegularExpressionMatch title =
        QRegularExpression(QStringLiteral("<title>(.*?)</title>")).match(dom);
    const QRegularExpressionMatch probe =
        QRegularExpression(QStringLiteral("<pre id=\"probe\">(.*?)</pre>")).match(dom);
    if (!probe.hasMatch() || seen.shot.isNull()) {
      seen.problem = QString::fromUtf8(process_.readAllStandardError()).right(2000);
      return seen;
    }
    seen.title = title.captured(1);
    QString json = probe.captured(1);
    json.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const QJsonObject record = QJsonDocument::fromJson(json.toUtf8()).object();
    for (const QJsonValue& url : record.value(QStringLiteral("asked")).toArray())
      seen.asked << url.toString();
    for (const QJsonValue& url : record.value(QStringLiteral("failed")).toArray())
      seen.failed << url.toString();
    seen.settled =
        static_cast<int>(record.value(QStringLiteral("loaded")).toArray().size() + seen.failed.size());
    return seen;
  }

private:
  QString shotPath() const { return work_ + "/shot-" + name_ + ".png"; }

  QString work_;
  QString name_;
  QProcess process_;
};

bool Near(QRgb a, QRgb b) {
  return qAbs(qRed(a) - qRed(b)) <= 16 && qAbs(qGreen(a) - qGreen(b)) <= 16 &&
         qAbs(qBlue(a) - qBlue(b)) <= 16;
}

QString Colour(QRgb c) {
  return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

}  // namespace

// A pyramid's page opened from the disk (file://, no server) in headless
// Chromium, in every layout: it draws the picture, zooming in asks for the
// tiles of the full-size level, every file it asks for is there, and with
// --skip-blank it never asks for a tile that was left out but draws the
// background there.
class PyramidInBrowserTest : public QObject {
  Q_OBJECT

private slots:
  void thePageDrawsThePictureAndItsTiles_data() {
    QTest::addColumn<PyramidLayout>("layout");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("extension");
    QTest::addColumn<bool>("skipBlank");
    const struct {
      const char* name;
      PyramidLayout layout;
      QStringList options;
      QByteArray extension;
    } layouts[] = {
        {"dz, JPEG", PyramidLayout::kDeepZoom, {"--layout", "dz", "--jpg"}, ".jpg"},
        {"google, PNG", PyramidLayout::kGoogle, {"--layout", "google", "--png"}, ".png"},
        {"zoomify, WebP", PyramidLayout::kZoomify, {"--layout", "zoomify", "--webp"}, ".webp"},
        {"iiif3, JPEG", PyramidLayout::kIiif3, {"--layout", "iiif3"}, ".jpg"},
    };
    for (const auto& row : layouts)
      for (const bool skipBlank : {false, true})
        QTest::addRow("%s%s", row.name, skipBlank ? ", blank tiles skipped" : "")
            << row.layout << row.options << row.extension << skipBlank;
  }

  void thePageDrawsThePictureAndItsTiles() {
    QFETCH(PyramidLayout, layout);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, extension);
    QFETCH(bool, skipBlank);
    if (ChromiumProgram().isEmpty())
      QSKIP("Chromium is not installed (scripts/ensure-packages --tests installs it)");
    QTemporaryDir work;
    const QString out = work.filePath(QStringLiteral("out"));
    WritePng(work.filePath(QStringLiteral("p.png")), Picture());
    QStringList arguments = QStringList{"--pyramid", "--tile-size", QString::number(kTile)} + options;
    if (skipBlank)
      arguments << QStringLiteral("--skip-blank");
    QProcess split;
    split.setWorkingDirectory(work.path());
    split.start(QStringLiteral(KANTOREL_SPLIT_PATH), arguments + QStringList{"-o", "out", "p.png"});
    QVERIFY(split.waitForFinished(120000));
    QVERIFY2(split.exitCode() == 0, split.readAllStandardError().constData());

    // The page with the probe in front of everything else, beside it.
    QByteArray page = ReadFile(out + "/p.htm");
    QVERIFY(page.contains("<head>\n"));
    page.replace("<head>\n", QByteArray("<head>\n") + kProbe);
    WriteFile(out + "/probe.htm", page);
    const QString address = QStringLiteral("file://") + out + QStringLiteral("/probe.htm");
    // The whole picture; then 400 x 300 pixels around x = 1344, between the
    // block's right edge and the middle of the first tile that is white in
    // every layout (Deep Zoom's tiles reach a pixel into their neighbours),
    // at 1.5 to 2 screen pixels a picture pixel: the full-size level.
    Browser whole(work.path(), QStringLiteral("whole"), address);
    Browser zoomed(work.path(), QStringLiteral("zoomed"), address + QStringLiteral("#1144,450,400,300"));
    const Seen views[] = {whole.result(), zoomed.result()};

    PyramidSettings settings = PyramidSettings::Default(layout);
    settings.tileSize = kTile;
    const PyramidShape shape(settings, kWidth, kHeight);
    const PyramidNames names(shape, "p", extension.constData());
    QSet<QByteArray> fullSize;
    for (int row = 0; row < shape.rows(0); ++row)
      for (int column = 0; column < shape.columns(0); ++column)
        fullSize.insert(names.tilePath(0, column, row));

    QList<QSet<QByteArray>> asked;
    for (const Seen& seen : views) {
      QVERIFY2(seen.problem.isEmpty(), qPrintable(seen.problem));
      QVERIFY(!seen.asked.isEmpty());
      QVERIFY2(seen.settled == seen.asked.size(), "the page was taken before its tiles had come");
      QVERIFY2(seen.failed.isEmpty(), qPrintable(seen.failed.join(u' ')));
      QCOMPARE(seen.title, QStringLiteral("p"));  // no tile counted as missing
      QSet<QByteArray> files;
      for (const QString& url : seen.asked) {
        const QByteArray file = QByteArray::fromPercentEncoding(url.toUtf8());
        QVERIFY2(QFile::exists(out + '/' + QString::fromUtf8(file)), qPrintable(url));
        files.insert(file);
      }
      asked << files;
    }

    // The whole picture is drawn from the smaller levels: the block fills
    // the middle.
    const QPoint middle(kWindowWidth / 2, kWindowHeight / 2);
    const QRgb centre = views[0].shot.pixel(middle);
    QVERIFY2(Near(centre, kBlue), qPrintable(Colour(centre)));
    QVERIFY(!asked[0].intersects(fullSize));

    // Zoomed in: the full-size tile left of the edge is asked for; right
    // of it, the white tile is asked for only when it was written.
    const QByteArray blue = names.tilePath(0, 9, 4);
    const QByteArray white = names.tilePath(0, 11, 4);
    QVERIFY2(asked[1].contains(blue), blue.constData());
    QCOMPARE(QFile::exists(out + '/' + QString::fromUtf8(white)), !skipBlank);
    QCOMPARE(asked[1].contains(white), !skipBlank);
    const QRgb left = views[1].shot.pixel(middle.x() - 150, middle.y());
    const QRgb right = views[1].shot.pixel(middle.x() + 150, middle.y());
    QVERIFY2(Near(left, kBlue), qPrintable(Colour(left)));
    QVERIFY2(Near(right, kWhite), qPrintable(Colour(right)));
  }
};

QTEST_GUILESS_MAIN(PyramidInBrowserTest)
#include "test_pyramid_in_browser.moc"
