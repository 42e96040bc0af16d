#include "ui/form1_split_host.h"

#include "common/error_report.h"
#include "common/paths.h"
#include "ui/form1.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

namespace kantorel::ui {

QString Form1SplitHost::rowsText() {
  return form_.txtRows->text();
}

QString Form1SplitHost::columnsText() {
  return form_.txtCols->text();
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

int Form1SplitHost::entryCount() {
  return form_.list_.count();
}

QByteArray Form1SplitHost::entryPath(int entry) {
  return form_.list_.path(entry);
}

void Form1SplitHost::setProgressMaximum(int maximum) {
  form_.ProgressBar1->setMaximum(maximum);
}

void Form1SplitHost::setProgressValue(int value) {
  form_.ProgressBar1->setValue(value);
}

void Form1SplitHost::setPointer(Pointer pointer) {
  form_.setPointer(pointer);
}

void Form1SplitHost::reportFailure(const SplitFailure& failure) {
  ShowApplicationError(form_.prompts_, CommandLocation(QStringLiteral("PushButton2_Click")),
                       failure.failure.description(), static_cast<int>(failure.step));
}

void Form1SplitHost::notify(SplitNotice notice) {
  const NoticeText words = TextOf(notice);
  form_.prompts_.showMessage(words.text, words.style, words.title);
}

void Form1SplitHost::keepResponsive() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kantorel::ui
