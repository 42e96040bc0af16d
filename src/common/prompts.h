#pragma once

#include "common/message_box.h"

#include <QString>
#include <QStringList>

namespace kantorel {

// Everything the window asks the user or hands to the desktop, besides its
// message boxes. The window answers with real dialogs that belong to it (it
// owns every box and browser it shows); tests answer from a script, so no
// test ever waits for a person.
class Prompts : public MessageBox {
public:
  // A modal input box showing `prompt` (CR LF or a lone CR break its lines)
  // with `defaultAnswer` proposed. The answer as typed; empty text when the
  // user cancels.
  virtual QString inputBox(const QString& prompt, const QString& title, const QString& defaultAnswer) = 0;

  // The multi-select "Open" dialog. `filter` is "description|pattern;pattern",
  // for example "Image Files (*.bmp;*.jpg)|*.bmp;*.jpg"; patterns match
  // without regard to case. The full paths of the picked files in the
  // dialog's order; none when the user cancels.
  virtual QStringList openFiles(const QString& title, const QString& filter) = 0;

  // The folder browser, modal to the window, with `title` above the folders.
  // The chosen folder's path; empty text when the user cancels.
  virtual QString browseForFolder(const QString& title) = 0;

  // Shows a folder in the file manager, or a web address in the browser,
  // without waiting for either.
  virtual void openLocation(const QString& location) = 0;
};

}  // namespace kantorel
