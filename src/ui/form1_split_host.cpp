#include "ui/form1_split_host.h"

#include "common/error_report.h"
#include "common/paths.h"
#include "ui/form1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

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
  } else if (boxes.bySize && *overlap >= std::min(choice.cellWidth, choice.cellHeight)) {
    choice.problem = Refusal("The overlap must be smaller than the tile size.", "Input Overlap");
  } else {
    choice.overlap = *overlap;
  }
  return choice;
}

Form1SplitHost::Form1SplitHost(Form1& form)
    : form_(form),
      tiles_(ReadTileBoxes({form.chkTileSize->isChecked(), form.txtTileWidth->text(),
                            form.txtTileHeight->text(), form.txtOverlap->text()})) {}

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
  return form_.list_.count();
}

QByteArray Form1SplitHost::entryPath(int entry) {
  return form_.list_.path(entry);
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

void Form1SplitHost::reportFailure(const SplitFailure& failure) {
  ShowApplicationError(form_.prompts_, CommandLocation(QStringLiteral("PushButton2_Click")), failure.text,
                       failure.step);
}

void Form1SplitHost::notify(SplitNotice notice) {
  const NoticeText words = TextOf(notice);
  form_.prompts_.showMessage(words.text, words.style, words.title);
}

void Form1SplitHost::keepResponsive() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kantorel::ui
