#include "ui/form1_split_host.h"

#include "common/error_report.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "imagelist/image_list.h"
#include "kantorel/config.h"
#include "split/base/grid.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kantorel::ui {
namespace {

// A whole number of pixels from `least` up, in decimal digits.
std::optional<int> Pixels(const QString& text, int least) {
  const QString digits = text.trimmed();
  if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
    return std::nullopt;
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok || value < least)
    return std::nullopt;
  return value;
}

// Where picture p's stretch of the bar begins. The job counts at most 32767
// pictures, so no stretch lies beyond what the bar can count.
int StretchStart(int picture) {
  return (picture - 1) * kProgressStepsPerPicture;
}

NoticeText Refusal(const char* text, const char* title) {
  return {QString::fromLatin1(text), box_style::kExclamation, QString::fromLatin1(title)};
}

bool IsUserInput(QEvent::Type type) {
  switch (type) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Wheel:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TouchEnd:
  case QEvent::TouchCancel:
  case QEvent::TabletPress:
  case QEvent::TabletMove:
  case QEvent::TabletRelease:
  case QEvent::ContextMenu:
  case QEvent::NativeGesture:
  case QEvent::Close:
    return true;
  default:
    return false;
  }
}

}  // namespace

TileChoice ReadTileBoxes(const TileBoxes& boxes) {
  TileChoice choice;
  if (boxes.bySize) {
    const std::optional<int> width = Pixels(boxes.width, 1);
    const std::optional<int> height = Pixels(boxes.height, 1);
    if (!width || !height) {
      choice.problem = Refusal("You must input the tile size in pixels.", "Input Tile Size");
      return choice;
    }
    choice.cellWidth = *width;
    choice.cellHeight = *height;
  }
  const std::optional<int> overlap = Pixels(boxes.overlap, 0);
  if (!overlap) {
    choice.problem = Refusal("You must input the overlap in pixels.", "Input Overlap");
  } else if (ParseGrid({{}, {}, choice.cellWidth, choice.cellHeight, *overlap}).problem ==
             GridProblem::kOverlapNotSmaller) {
    choice.problem = Refusal("The overlap must be smaller than the tile size.", "Input Overlap");
  } else {
    choice.overlap = *overlap;
  }
  return choice;
}

// The job lets the window's events through while it waits, so that the
// window repaints; the user's input waits meanwhile, as it always has, so
// that no click can start another command in the middle of a split. It is
// set aside here: once the split is over, the box that ends it (modal, as
// every box is) would refuse what the window was sent. Esc is taken, to ask
// whether to stop. A box shown during the split takes its own input.
class Form1SplitHost::InputWatch final : public QObject {
public:
  InputWatch() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool takeEsc() { return std::exchange(esc_, false); }

  // Runs `box` with the user's input let through to it.
  template <typename Box>
  auto openFor(Box box) {
    ++open_;
    struct Close {
      int& open;
      ~Close() { --open; }
    } close{open_};
    return box();
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (open_ > 0 || !event->spontaneous() || !IsUserInput(event->type()))
      return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && !key->isAutoRepeat())
        esc_ = true;
    }
    return true;
  }

private:
  bool esc_ = false;
  int open_ = 0;
};

Form1SplitHost::Form1SplitHost(SplitWindow window)
    : form_(std::move(window)),
      tiles_(ReadTileBoxes({form_.chkTileSize->isChecked(), form_.txtTileWidth->text(),
                            form_.txtTileHeight->text(), form_.txtOverlap->text()})),
      watch_(std::make_unique<InputWatch>()) {}

Form1SplitHost::~Form1SplitHost() = default;

// Cut by size, the rows and columns boxes are not read: one cell is what
// passes the job's check of them, and it uses nothing else of them then.
QString Form1SplitHost::rowsText() {
  return tiles_.cellWidth > 0 ? QStringLiteral("1") : form_.txtRows->text();
}

QString Form1SplitHost::columnsText() {
  return tiles_.cellWidth > 0 ? QStringLiteral("1") : form_.txtCols->text();
}

bool Form1SplitHost::saveAsBmp() {
  return form_.optSaveBmp->isChecked();
}

QString Form1SplitHost::qualityText() {
  return form_.Text4->text();
}

// The folder box holds text, typed or chosen; its path is that text's bytes.
QByteArray Form1SplitHost::outputFolder() {
  return PathOfText(form_.Text3->text());
}

bool Form1SplitHost::relativeLinks() {
  return form_.chkRelativeLinks->isChecked();
}

// "Lossless" counts only for the formats it serves (it is disabled for the
// others, but may still be ticked).
SplitExtras Form1SplitHost::extras() {
  SplitExtras extras;
  if (form_.optSavePng->isChecked())
    extras.format = TileFormat::kPng;
  else if (form_.optSaveWebp->isChecked())
    extras.format = TileFormat::kWebp;
  extras.lossless =
      form_.chkLossless->isChecked() && (form_.optSaveJPG->isChecked() || form_.optSaveWebp->isChecked());
  extras.cellWidth = tiles_.cellWidth;
  extras.cellHeight = tiles_.cellHeight;
  extras.overlap = tiles_.overlap;
  return extras;
}

int Form1SplitHost::entryCount() {
  return form_.list->count();
}

QByteArray Form1SplitHost::entryPath(int entry) {
  return form_.list->path(entry);
}

void Form1SplitHost::setProgressMaximum(int maximum) {
  const int64_t steps = int64_t{std::max(maximum, 0)} * kProgressStepsPerPicture;
  form_.ProgressBar1->setMaximum(static_cast<int>(std::min<int64_t>(steps, INT_MAX)));
}

// Picture p's stretch of the bar begins one step in, so that the bar counts
// p from the moment p begins.
void Form1SplitHost::setProgressValue(int value) {
  picture_ = std::max(value, 0);
  form_.ProgressBar1->setValue(picture_ == 0 ? 0 : StretchStart(picture_) + 1);
}

// The bar only ever moves forward within a picture.
void Form1SplitHost::pictureProgress(int picture, double done) {
  if (picture != picture_ || picture == 0)
    return;
  const int steps = static_cast<int>(std::lround(std::clamp(done, 0.0, 1.0) * kProgressStepsPerPicture));
  const int value = StretchStart(picture) + std::max(steps, 1);
  if (value > form_.ProgressBar1->value())
    form_.ProgressBar1->setValue(value);
}

void Form1SplitHost::setPointer(Pointer pointer) {
  form_.setPointer(pointer);
}

int Form1SplitHost::showBox(const QString& text, int style, const QString& title) {
  return watch_->openFor([&] { return form_.prompts->showMessage(text, style, title); });
}

bool Form1SplitHost::refuseTileOptions() {
  if (!tiles_.problem)
    return false;
  showBox(tiles_.problem->text, tiles_.problem->style, tiles_.problem->title);
  return true;
}

void Form1SplitHost::reportFailure(const SplitFailure& failure) {
  watch_->openFor([&] {
    ShowApplicationError(*form_.prompts, CommandLocation(QStringLiteral("PushButton2_Click")),
                         failure.failure.description(), static_cast<int>(failure.step));
  });
}

void Form1SplitHost::notify(SplitNotice notice) {
  const NoticeText words = TextOf(notice);
  showBox(words.text, words.style, words.title);
}

void Form1SplitHost::keepResponsive() {
  QCoreApplication::processEvents();
  askAboutEsc();
}

bool Form1SplitHost::stopRequested() {
  askAboutEsc();
  return stop_;
}

// Asked in the middle of the split; the job's threads go on with the
// pictures in work while the box shows.
void Form1SplitHost::askAboutEsc() {
  if (!watch_->takeEsc() || stop_)
    return;
  stop_ = showBox(QString::fromLatin1(kStopQuestion), box_style::kYesNo,
                  QString::fromUtf8(config::kProductTitle)) == box_answer::kYes;
}

}  // namespace kantorel::ui
