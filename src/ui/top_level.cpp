/*
 * Runs a handler; any failure escaping it, except a program ending, is shown by its description in
 * an exclamation box titled with the product title.
 */
#include "ui/top_level.h"

#include "common/failure.h"
#include "kantorel/config.h"

#include <QString>

namespace kantorel::ui {

void RunUntrapped(MessageBox& box, const std::function<void()>& handler) {
  QString description;
  try {
    handler();
    return;
  } catch (const ProgramEnding&) {
    return;
  } catch (...) {
    description = CaughtFailureText();
  }
  box.showMessage(description, box_style::kExclamation, QString::fromUtf8(config::kProductTitle));
}

}  // namespace kantorel::ui
