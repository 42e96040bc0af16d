#include "common/settings_store.h"
#include "kantorel/config.h"
#include "ui/form1.h"
#include "ui/qt_prompts.h"
#include "ui/top_level.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Trelvane"));
  QApplication::setApplicationName(QString::fromUtf8(kantorel::config::kProductTitle));
  QApplication::setApplicationVersion(QString::fromUtf8(kantorel::config::kVersion));

  kantorel::ui::QtPrompts prompts;
  kantorel::SettingsStore settings;
  kantorel::ui::Form1 form(prompts, settings);
  prompts.setOwner(&form);

  kantorel::ui::RunUntrapped(prompts, [&] { form.Form_Load(); });
  form.show();
  return QApplication::exec();
}
