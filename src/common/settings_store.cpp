#include "common/settings_store.h"

#include "common/failure.h"

#include <QStringList>
#include <QVariant>

namespace kantorel {

SettingsStore::SettingsStore()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Trelvane"),
                QStringLiteral("Kantorel")) {}

QString SettingsStore::read(const QString& key, const QString& defaultValue) const {
  // Pick up what another copy of the program may have written meanwhile.
  settings_.sync();
  const QVariant value = settings_.value(key);
  if (!value.isValid())
    return defaultValue;
  // An unquoted "a, b" written into the file by hand reads back as a list;
  // it was one text.
  if (value.typeId() == QMetaType::QStringList)
    return value.toStringList().join(QStringLiteral(", "));
  return value.toString();
}

void SettingsStore::write(const QString& key, const QString& value) {
  settings_.setValue(key, value);
  settings_.sync();
  if (settings_.status() != QSettings::NoError) {
    throw Failure(failure_number::kPathFileAccess,
                  QStringLiteral("Cannot store the setting \"%1\" in %2").arg(key, location()));
  }
}

QString SettingsStore::location() const {
  return settings_.fileName();
}

}  // namespace kantorel
