#include "ui/top_level.h"

#include "common/failure.h"
#include "kantorel/config.h"

#include <QString>
#include <exception>
#include <new>

namespace kantorel::ui {

void RunUntrapped(MessageBox& box, const std::function<void()>& handler) {
  QString description;
  try {
    handler();
    return;
  } catch (const ProgramEnding&) {
    return;
  } catch (const Failure& failure) {
    description = failure.description();
  } catch (const std::bad_alloc&) {
    description = QStringLiteral("Out of memory");
  } catch (const std::exception& e) {
    description = QString::fromLocal8Bit(e.what());
  }
  box.showMessage(description, box_style::kExclamation, QString::fromUtf8(config::kProductTitle));
}

}  // namespace kantorel::ui
