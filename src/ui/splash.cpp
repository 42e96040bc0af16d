#include "ui/splash.h"

#include "common/conversions.h"
#include "common/failure.h"
#include "imagelist/file_list.h"
#include "kantorel/config.h"
#include "split/base/names.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"
#include "ui/form1_layout.h"
#include "ui/shell_utilities.h"
#include "ui/top_level.h"
#include "ui/window_utilities.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <array>
#include <cmath>

namespace kantorel::ui {
namespace {

// The white strip below the picture, and the check box in it: the strip
// holds the whole box, 20 twips clear of the picture and of the bottom edge.
constexpr int kCheckLeftTwips = 120;
constexpr int kCheckWidthTwips = 4215;
constexpr int kCheckHeightTwips = 375;
constexpr int kCheckClearanceTwips = 20;
constexpr int kStripTwips = kCheckClearanceTwips + kCheckHeightTwips + kCheckClearanceTwips;
// The right and bottom lines sit 10 twips inside the window's edge.
constexpr int kLineInsetTwips = 10;
constexpr double kDisplaySeconds = 4;

// The picture through the program's own picture reader, upright and laid on
// white; a null image when it cannot be read.
QImage LoadPicture(const QString& path) {
  try {
    const std::unique_ptr<PictureReader> reader = OpenPicture(PathOfText(path));
    QImage image(reader->width(), reader->height(), QImage::Format_BGR888);
    if (image.isNull())
      return {};
    reader->readRows(image.bits(), static_cast<size_t>(image.bytesPerLine()), image.height());
    return image;
  } catch (const Failure&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Where the splash window's parts sit for a picture of `picture` pixels: the
// window is as wide as the picture and a strip higher, the check box lies in
// that white strip, below the picture, and the four lines run along the
// window's edges.
struct SplashLayout {
  QSize window;
  QRect image;                 // Image1: the picture and the strip below it
  QRect check;                 // Check1
  std::array<QRect, 4> lines;  // Line1 to Line4: the left, top, right and bottom edge
};

SplashLayout LayOutSplash(const QSize& picture, int dpiX, int dpiY) {
  const int width = picture.width();
  const int height = picture.height() + TwipsToPixels(kStripTwips, dpiY);
  SplashLayout layout;
  layout.window = QSize(width, height);
  layout.image = QRect(0, 0, width, height);
  layout.check = QRect(TwipsToPixels(kCheckLeftTwips, dpiX),
                       picture.height() + TwipsToPixels(kCheckClearanceTwips, dpiY),
                       TwipsToPixels(kCheckWidthTwips, dpiX), TwipsToPixels(kCheckHeightTwips, dpiY));
  const int right = width + TwipsToPixels(-kLineInsetTwips, dpiX);
  const int bottom = height + TwipsToPixels(-kLineInsetTwips, dpiY);
  layout.lines = {QRect(0, 0, 1, height), QRect(0, 0, width, 1), QRect(right, 0, 1, height),
                  QRect(0, bottom, width, 1)};
  return layout;
}

// The picture at the screen's scale. Its drawing at twice the size, when
// there is one, gives a screen at a scale of 2 a pixel of its own for each of
// the screen's, and any other scale above 1 a smooth reduction of it.
// Without one, each of the picture's pixels lies on a whole number of the
// screen's: at a scale of 2 every pixel becomes 2 x 2, sharp, without the
// blur of an enlargement that blends neighbours; only a fractional scale is
// met by smooth scaling.
QPixmap ScreenPixmap(const QImage& picture, const QImage& doubled, qreal scale) {
  if (scale <= 1)
    return QPixmap::fromImage(picture);
  const QSize onScreen = (QSizeF(picture.size()) * scale).toSize();
  if (doubled.size() == picture.size() * 2) {
    QPixmap pixmap =
        QPixmap::fromImage(doubled.size() == onScreen
                               ? doubled
                               : doubled.scaled(onScreen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
  }
  const bool whole = std::abs(scale - std::round(scale)) < 0.01;
  QPixmap pixmap = QPixmap::fromImage(picture.scaled(
      onScreen, Qt::IgnoreAspectRatio, whole ? Qt::FastTransformation : Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(scale);
  return pixmap;
}

// The mark of a picture's drawing at twice the size, at the end of its name
// before the extension: "splash@2x.png" beside "splash.png".
constexpr char kDoubleMark[] = "@2x";

// The name with the mark put before its extension (or at its end).
QString DoubledName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? name + QLatin1String(kDoubleMark)
                 : name.left(dot) + QLatin1String(kDoubleMark) + name.mid(dot);
}

bool IsDoubledName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return (dot < 0 ? name : name.left(dot)).endsWith(QLatin1String(kDoubleMark));
}

// The splash picture: the first ordinary file (no folder, nothing hidden) of
// the "Splash" folder beside the program, in the order the program lists
// folders, drawings at twice the size aside; empty text when there is none.
QString SplashPicturePath(const QString& programFolder) {
  const QString folder = programFolder + kPathSeparator + QStringLiteral("Splash");
  // Ordinary files only: folders, hidden files and devices are left out.
  QList<QByteArray> names;
  for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Unsorted))
    if (!IsDoubledName(name))
      names << PathOfText(name);
  if (names.isEmpty())
    return {};
  SortFolderNames(names);
  return folder + kPathSeparator + QString::fromUtf8(names.first());
}

// Whether the stored "ShowAgain" text keeps the splash window away: any
// number but 0 does. Text that does not begin with a number reads as 0.
bool SplashTurnedOff(const QString& showAgain) {
  try {
    return NumericValue(showAgain) != 0;
  } catch (const Failure&) {
    return true;  // a number too large to hold is still not 0
  }
}

}  // namespace

Splash::Splash(SettingsStore& settings, Surroundings& surroundings, MessageBox& topLevel)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      settings_(settings),
      surroundings_(surroundings),
      topLevel_(topLevel),
      Line{new QWidget(this), new QWidget(this), new QWidget(this), new QWidget(this)},
      Image1(new QLabel(this)),
      Check1(new QCheckBox(this)) {
  setupControls();
}

void Splash::setupControls() {
  setObjectName(QStringLiteral("Splash"));
  setWindowTitle(QStringLiteral("Form2"));  // the caption comes when it is shown
  setAttribute(Qt::WA_QuitOnClose, false);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  for (std::size_t i = 0; i < Line.size(); ++i) {
    Line[i]->setObjectName(QStringLiteral("Line%1").arg(i + 1));
    QPalette ink = Line[i]->palette();
    ink.setColor(QPalette::Window, Qt::black);
    Line[i]->setPalette(ink);
    Line[i]->setAutoFillBackground(true);
  }

  // The picture at its own size; the rest of the control is see-through, so
  // the lines show along the strip below the picture.
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setScaledContents(false);
  Image1->setAutoFillBackground(false);

  Check1->setObjectName(QStringLiteral("Check1"));
  Check1->setText(QStringLiteral("Hide this at next startup"));
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(9);
  font.setWeight(QFont::Bold);
  Check1->setFont(font);
  Check1->setPalette(white);
  Check1->setBackgroundRole(QPalette::Window);  // buttons fill with their button colour otherwise
  Check1->setAutoFillBackground(true);
  Check1->setFocusPolicy(Qt::StrongFocus);
  Check1->setFocus();
  // Clicked comes from the mouse and the space bar, never from the program.
  connect(Check1, &QCheckBox::clicked, this, [this] { RunUntrapped(topLevel_, [this] { Check1_Click(); }); });
}

void Splash::SplashShow() {
  if (SplashTurnedOff(settings_.read(settings_key::kShowAgain, QStringLiteral("0"))))
    return;
  const QString path = SplashPicturePath(surroundings_.programFolder());
  if (!FileExists(path))
    return;
  setWindowTitle(QString::fromUtf8(config::kProductTitle));
  // A picture that does not load means no splash this time.
  const QImage picture = LoadPicture(path);
  if (picture.isNull())
    return;
  const qreal scale = devicePixelRatioF();
  const QString doubled = path.left(path.lastIndexOf(kPathSeparator) + 1) +
                          DoubledName(path.mid(path.lastIndexOf(kPathSeparator) + 1));
  Image1->setPixmap(
      ScreenPixmap(picture, scale > 1 && FileExists(doubled) ? LoadPicture(doubled) : QImage(), scale));

  const SplashLayout layout = LayOutSplash(picture.size(), logicalDpiX(), logicalDpiY());
  setFixedSize(layout.window);
  Image1->setGeometry(layout.image);
  Check1->setGeometry(layout.check);
  for (std::size_t i = 0; i < Line.size(); ++i)
    Line[i]->setGeometry(layout.lines[i]);

  // Centred before it is shown, so that it never flashes up elsewhere.
  CenterForm(*this);
  show();
  activateWindow();
  Check1->setFocus();
  WaitSeconds(kDisplaySeconds);
  hide();
}

void Splash::Check1_Click() {
  settings_.write(settings_key::kShowAgain, Check1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void Splash::WaitSeconds(double seconds) {
  kantorel::WaitSeconds(surroundings_, seconds);
}

void Splash::closeEvent(QCloseEvent* event) {
  // The splash window has no close box; it goes when its time is up.
  event->ignore();
}

}  // namespace kantorel::ui
