/*
 * Turns the program's prompt requests into Qt dialogs and desktop calls. Each public prompt builds
 * its dialog through the matching static make function, runs it modally with exec, and turns the
 * result into the plain answer the Prompts interface returns: a box_answer code, text, paths with
 * native separators, or empty on cancel. The make functions only set the dialogs up and never show
 * them. File filters in description|patterns pairs are turned into Qt's form by QtNameFilter. The
 * owner is held as a QPointer, so a destroyed owner window leaves the dialogs without a parent.
 */
#include "ui/qt_prompts.h"

#include "kantorel/config.h"
#include "ui/shell_utilities.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

namespace kantorel::ui {
namespace {

// An empty title falls back to the product title from the configuration.
QString TitleOrProduct(const QString& title) {
  return title.isEmpty() ? QString::fromUtf8(config::kProductTitle) : title;
}

}  // namespace

QString QtNameFilter(const QString& filter) {
  const QStringList pieces = filter.split(u'|');
  QStringList filters;
  // Steps over description-and-patterns pairs; a last description without patterns, from an odd
  // count of pieces, is dropped: "A|*.a|B" gives only "A (*.a)".
  for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
    // The description may already show its patterns in brackets; Qt shows
    // the patterns it is given, so they are not repeated.
    QString description = pieces[i];
    // Strips only one bracketed group at the very end, so "Image Files (*.bmp;*.jpg)" becomes
    // "Image Files"; brackets elsewhere in the description stay.
    description.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    // Empty patterns from a doubled or trailing ";" are skipped, so "*.bmp;;*.jpg;" still gives
    // "*.bmp *.jpg".
    const QStringList patterns = pieces[i + 1].split(u';', Qt::SkipEmptyParts);
    filters.append(description.trimmed() + QStringLiteral(" (") + patterns.join(u' ') + u')');
  }
  // Qt separates whole filters with ";;".
  return filters.join(QStringLiteral(";;"));
}

// Only Yes and No have answers of their own; any other value exec returns maps to kOk.
int QtPrompts::AnswerOf(int button) {
  switch (button) {
  case QMessageBox::Yes:
    return box_answer::kYes;
  case QMessageBox::No:
    return box_answer::kNo;
  default:
    return box_answer::kOk;
  }
}

std::unique_ptr<QMessageBox> QtPrompts::makeMessageBox(QWidget* owner, const QString& text, int style,
                                                       const QString& title) {
  auto box = std::make_unique<QMessageBox>(owner);
  box->setWindowTitle(TitleOrProduct(title));
  box->setText(DisplayText(text));
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::ApplicationModal);
  // The warning icon needs every bit of kExclamation set in the style.
  box->setIcon((style & box_style::kExclamation) == box_style::kExclamation ? QMessageBox::Warning
                                                                            : QMessageBox::NoIcon);
  // The low three bits of the style pick the buttons: only kYesNo gives Yes and No, with Yes as
  // the default for Enter; every other value gets a lone Ok.
  if ((style & 7) == box_style::kYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  return box;
}

std::unique_ptr<QInputDialog> QtPrompts::makeInputBox(QWidget* owner, const QString& prompt,
                                                      const QString& title, const QString& defaultAnswer) {
  auto box = std::make_unique<QInputDialog>(owner);
  box->setWindowTitle(TitleOrProduct(title));
  box->setLabelText(DisplayText(prompt));
  box->setInputMode(QInputDialog::TextInput);
  box->setTextValue(defaultAnswer);
  return box;
}

std::unique_ptr<QFileDialog> QtPrompts::makeOpenFilesDialog(QWidget* owner, const QString& title,
                                                            const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(owner, title);
  // Qt's own dialog matches the filter's patterns without regard to case,
  // so IMG_0001.JPG is offered with the ".jpg" pictures.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Several files may be picked, but only ones that exist.
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(QtNameFilter(filter));
  return dialog;
}

std::unique_ptr<QFileDialog> QtPrompts::makeFolderDialog(QWidget* owner, const QString& title) {
  const QString desktop = DesktopFolder();
  auto dialog =
      std::make_unique<QFileDialog>(owner, title, QDir(desktop).exists() ? desktop : QDir::homePath());
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setFileMode(QFileDialog::Directory);
  return dialog;
}

int QtPrompts::showMessage(const QString& text, int style, const QString& title) {
  const std::unique_ptr<QMessageBox> box = makeMessageBox(owner_, text, style, title);
  return AnswerOf(box->exec());
}

QString QtPrompts::inputBox(const QString& prompt, const QString& title, const QString& defaultAnswer) {
  const std::unique_ptr<QInputDialog> box = makeInputBox(owner_, prompt, title, defaultAnswer);
  // Cancel gives empty text, the same as accepting an empty answer.
  return box->exec() == QDialog::Accepted ? box->textValue() : QString();
}

QStringList QtPrompts::openFiles(const QString& title, const QString& filter) {
  const std::unique_ptr<QFileDialog> dialog = makeOpenFilesDialog(owner_, title, filter);
  if (dialog->exec() != QDialog::Accepted)
    return {};
  QStringList files = dialog->selectedFiles();
  // Qt returns paths with "/"; they are turned into the platform's separators.
  for (QString& file : files)
    file = QDir::toNativeSeparators(file);
  return files;
}

QString QtPrompts::browseForFolder(const QString& title) {
  const std::unique_ptr<QFileDialog> dialog = makeFolderDialog(owner_, title);
  if (dialog->exec() != QDialog::Accepted)
    return {};
  // value(0) gives empty text when nothing was selected.
  return QDir::toNativeSeparators(dialog->selectedFiles().value(0));
}

void QtPrompts::openLocation(const QString& location) {
  // Text that is not a URL is read as a local path, relative ones against the current folder, so
  // "out" becomes a file under it while a web address stays a web address.
  const QUrl url = QUrl::fromUserInput(location, QDir::currentPath(), QUrl::AssumeLocalFile);
  // A folder or file that is not there opens nothing, and no file manager
  // is started only to say so.
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
    return;
  QDesktopServices::openUrl(url);
}

}  // namespace kantorel::ui
