#pragma once

#include "common/prompts.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QFileDialog;
class QInputDialog;
class QMessageBox;

namespace kantorel::ui {

// The prompts the window shows: Qt's message box, input box, file and folder
// dialogs, and the desktop's file manager and browser. Every dialog belongs
// to the owner window. A box without a title carries the product title.
class QtPrompts final : public Prompts {
public:
  void setOwner(QWidget* owner) { owner_ = owner; }

  int showMessage(const QString& text, int style, const QString& title) override;
  QString inputBox(const QString& prompt, const QString& title, const QString& defaultAnswer) override;
  QStringList openFiles(const QString& title, const QString& filter) override;
  QString browseForFolder(const QString& title) override;
  void openLocation(const QString& location) override;

  // The dialogs as they are set up before they are shown.
  static std::unique_ptr<QMessageBox> makeMessageBox(QWidget* owner, const QString& text, int style,
                                                     const QString& title);
  static std::unique_ptr<QInputDialog> makeInputBox(QWidget* owner, const QString& prompt,
                                                    const QString& title, const QString& defaultAnswer);
  static std::unique_ptr<QFileDialog> makeOpenFilesDialog(QWidget* owner, const QString& title,
                                                          const QString& filter);
  // The folder browser opens at the desktop (the home folder when there is
  // no desktop folder), whatever the program's working folder.
  static std::unique_ptr<QFileDialog> makeFolderDialog(QWidget* owner, const QString& title);

  // The box's answer for the button the user pressed.
  static int AnswerOf(int button);

private:
  QPointer<QWidget> owner_;
};

// "Image Files (*.bmp;*.jpg)|*.bmp;*.jpg" as a Qt name filter,
// "Image Files (*.bmp *.jpg)"; several description-and-patterns pairs become
// several filters.
QString QtNameFilter(const QString& filter);

}  // namespace kantorel::ui
