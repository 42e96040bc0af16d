/*
 * Checks SettingsStore, which reads and writes named settings in a file; TemporarySettings gives
 * each test its own location. A value must come back unchanged from a new store, and a write must
 * be visible to another store at once. A hand-written file must be read as plain text. A write
 * that cannot be stored must throw a Failure naming the file.
 */
#include "common/settings_store.h"
#include "support/scripted_prompts.h"

#include <QFileInfo>
#include <QTest>

using namespace kantorel;
using kantorel::test::TemporarySettings;

class TestSettingsStore : public QObject {
  Q_OBJECT

private slots:
  void valuesComeBackUnchanged_data() {
    // Each row holds characters that a settings file format might quote, escape or split: commas,
    // quotes, equals signs, semicolons, a leading "@", backslashes, non-Latin letters and line
    // breaks.
    QTest::addColumn<QString>("value");
    QTest::addRow("plain folder") << QStringLiteral("/home/ann/Pictures/tiles");
    QTest::addRow("empty text") << QString();
    QTest::addRow("blanks around") << QStringLiteral("  /srv/out  ");
    QTest::addRow("comma and blank") << QStringLiteral("/home/ann/Trips, 2023/");
    QTest::addRow("quotes, equals, semicolon") << QStringLiteral("/a \"b\" = c; d # e");
    QTest::addRow("leading at sign") << QStringLiteral("@Variant(junk)");
    QTest::addRow("backslashes") << QStringLiteral("C:\\Users\\ann\\Desktop\\");
    QTest::addRow("not Latin") << QStringLiteral("/home/jürgen/Überblick/写真");
    QTest::addRow("line break") << QStringLiteral("first\nsecond");
  }
  void valuesComeBackUnchanged() {
    QFETCH(QString, value);
    TemporarySettings location;
    {
      SettingsStore store;
      QCOMPARE(store.read(settings_key::kText3, "default"), QStringLiteral("default"));
      // A read that falls back to its default must not create the settings file.
      QVERIFY(!QFileInfo::exists(location.file()));  // reading creates nothing
      store.write(settings_key::kText3, value);
      store.write(settings_key::kExtension, "png");
    }
    SettingsStore later;  // the next start of the program
    QCOMPARE(later.location(), location.file());
    QCOMPARE(later.read(settings_key::kText3, "default"), value);
    QCOMPARE(later.read(settings_key::kExtension, "default"), QStringLiteral("png"));
  }

  // A second copy of the program sees every write at once; the last wins.
  void writesReachTheStoreAtOnce() {
    TemporarySettings location;
    SettingsStore first;
    SettingsStore second;
    first.write(settings_key::kText3, "/from/first");
    // No sync is called between the two stores, so the first write must already be stored when the
    // second store reads.
    QCOMPARE(second.read(settings_key::kText3, {}), QStringLiteral("/from/first"));
    second.write(settings_key::kText3, "/from/second");
    QCOMPARE(first.read(settings_key::kText3, {}), QStringLiteral("/from/second"));
  }

  void aValueEditedByHandIsOneText() {
    TemporarySettings location;
    QDir().mkpath(QFileInfo(location.file()).path());
    QFile file(location.file());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The value is written unquoted and holds a comma; it must come back as one text, not split at
    // the comma.
    file.write("[General]\nText3=/home/ann/Trips, 2023\n");
    file.close();
    QCOMPARE(SettingsStore().read(settings_key::kText3, {}), QStringLiteral("/home/ann/Trips, 2023"));
  }

  void aStoreThatCannotBeWrittenFailsNamingItsFile() {
    TemporarySettings location;
    location.breakStore();
    SettingsStore store;
    try {
      // After breakStore the write must throw instead of passing silently. The message names the
      // key and the store's own location.
      store.write(settings_key::kText3, "/out");
      QFAIL("the write was taken as done");
    } catch (const Failure& failure) {
      QCOMPARE(failure.description(), "Cannot store the setting \"Text3\" in " + store.location());
    }
  }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
