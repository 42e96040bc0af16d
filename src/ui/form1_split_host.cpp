#include "ui/form1_split_host.h"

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

QString Form1SplitHost::outputFolderText() {
  return form_.Text3->text();
}

int Form1SplitHost::entryCount() {
  return form_.list_.count();
}

QString Form1SplitHost::entryText(int entry) {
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

int Form1SplitHost::showMessage(const QString& text, int style, const QString& title) {
  return form_.prompts_.showMessage(text, style, title);
}

void Form1SplitHost::keepResponsive() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kantorel::ui
