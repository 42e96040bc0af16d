#pragma once

#include <QSettings>
#include <QString>

namespace kantorel {

// The keys the program remembers between runs.
namespace settings_key {
inline const QString kText3 = QStringLiteral("Text3");          // the output folder
inline const QString kShowAgain = QStringLiteral("ShowAgain");  // "1": no splash at start-up
inline const QString kExtension = QStringLiteral("Extension");  // last extension asked for
}  // namespace settings_key

// The user's own remembered values, organisation "Trelvane", application
// "Kantorel" (on Linux ~/.config/Trelvane/Kantorel.conf). Every value is a
// text. Each write reaches the store at once: nothing is kept back for
// shut-down, so a second copy of the program sees it and the last write wins.
class SettingsStore {
public:
  SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The stored text of `key`, or `defaultValue` when the key is absent. An
  // empty text is a stored value like any other.
  QString read(const QString& key, const QString& defaultValue) const;

  // Stores `value` under `key`, replacing what was there. Fails, naming the
  // file, when the store cannot be written.
  void write(const QString& key, const QString& value);

  // Where the values are kept (the file on Linux).
  QString location() const;

private:
  mutable QSettings settings_;
};

}  // namespace kantorel
