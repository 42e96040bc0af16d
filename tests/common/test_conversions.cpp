/*
 * Checks the text-to-number conversions through their QTest row tables. NumericValue reads the
 * leading number of a text: it skips blanks, takes &H and &O prefixes and a D exponent, and throws
 * Failure only on overflow. WholeNumber rounds half to even into the signed 16-bit range.
 * QualityValue needs the whole text to be a number in the current QLocale, from 0 to 255. Each
 * _data slot builds rows that the matching slot reads with QFETCH; an empty optional or a negative
 * marker means the call must throw.
 */
#include "common/conversions.h"
#include "common/failure.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <clocale>
#include <optional>

using namespace kantorel;

// Registering the optionals lets QTest columns hold them, so one column carries both the expected
// value and the must-fail case.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)

class ConversionsTest : public QObject {
  Q_OBJECT

private slots:
  void numericValue_data() {
    QTest::addColumn<QString>("text");
    // Parsing stops at the first character that cannot continue the number, so "3 rows" gives 3
    // and "1.2.3" gives 1.2. Text with no number gives 0 instead of failing.
    QTest::addColumn<std::optional<double>>("value");  // none: Overflow
    QTest::addRow("plain") << "3" << std::optional<double>(3);
    QTest::addRow("blanks before") << "   3" << std::optional<double>(3);
    QTest::addRow("word after") << "3 rows" << std::optional<double>(3);
    // Blanks and tabs between digits are skipped, so "1 2\t3" reads as 123.
    QTest::addRow("blanks inside digits") << "1 2\t3" << std::optional<double>(123);
    QTest::addRow("line feed skipped") << "\n4" << std::optional<double>(4);
    QTest::addRow("empty") << "" << std::optional<double>(0);
    QTest::addRow("letters") << "abc" << std::optional<double>(0);
    QTest::addRow("negative") << "-1" << std::optional<double>(-1);
    QTest::addRow("sign then blank") << "- 2" << std::optional<double>(-2);
    QTest::addRow("plus") << "+7" << std::optional<double>(7);
    QTest::addRow("decimal point") << "2.5" << std::optional<double>(2.5);
    QTest::addRow("leading point") << ".5" << std::optional<double>(0.5);
    // The comma ends the number whatever the locale, so "2,5" gives 2; the German run relies on
    // this.
    QTest::addRow("comma is not a point") << "2,5" << std::optional<double>(2);
    QTest::addRow("second point stops") << "1.2.3" << std::optional<double>(1.2);
    QTest::addRow("exponent") << "1e3" << std::optional<double>(1000);
    // D is an exponent marker like E: 2D2 is 2 × 10² = 200.
    QTest::addRow("D exponent") << "2D2" << std::optional<double>(200);
    QTest::addRow("negative exponent") << "25E-1" << std::optional<double>(2.5);
    QTest::addRow("exponent without digits") << "4e" << std::optional<double>(4);
    QTest::addRow("hex") << "&H1F" << std::optional<double>(31);
    // Hex of up to four digits is read as a signed 16-bit value: FFFF is 65535, and 65535 − 65536
    // = −1. Five digits, as in 10000, stay positive at 65536.
    QTest::addRow("hex sixteen bits signed") << "&HFFFF" << std::optional<double>(-1);
    QTest::addRow("hex beyond sixteen bits") << "&H10000" << std::optional<double>(65536);
    QTest::addRow("octal") << "&O17" << std::optional<double>(15);
    QTest::addRow("hex without digits") << "&H" << std::optional<double>(0);
    QTest::addRow("hex stops at non-digit") << "&H1G" << std::optional<double>(1);
    // 1e999 is beyond the double range and must throw, while 1e-999 quietly becomes 0.
    QTest::addRow("huge exponent") << "1e999" << std::optional<double>();
    QTest::addRow("tiny exponent") << "1e-999" << std::optional<double>(0);
    QTest::addRow("hex too long") << "&H123456789" << std::optional<double>();
  }

  void numericValue() {
    QFETCH(QString, text);
    QFETCH(std::optional<double>, value);
    // A present value means the call must return exactly that number; an empty one means
    // NumericValue must throw Failure.
    if (value) {
      QCOMPARE(NumericValue(text), *value);
    } else {
      QVERIFY_THROWS_EXCEPTION(Failure, NumericValue(text));
    }
  }

  // The suite runs twice, in C.UTF-8 and in German (see CMakeLists), whose
  // decimal separator is a comma: the rows above must read the same in both.
  // This makes sure the run really is in the locale it was given.
  void runsInTheLocaleItWasGiven() {
    // setlocale with a null locale only queries, so this compares the LC_NUMERIC in force with the
    // LC_ALL the process was started under.
    QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), qgetenv("LC_ALL"));
  }

  void wholeNumber_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<std::optional<int>>("whole");  // none: Overflow
    // Halves go to the even neighbour: 2.5 → 2, 3.5 → 4, −2.5 → −2, 0.5 → 0.
    QTest::addRow("2.5 to even") << 2.5 << std::optional<int>(2);
    QTest::addRow("3.5 to even") << 3.5 << std::optional<int>(4);
    QTest::addRow("-2.5 to even") << -2.5 << std::optional<int>(-2);
    QTest::addRow("0.5 to zero") << 0.5 << std::optional<int>(0);
    QTest::addRow("1.5 to two") << 1.5 << std::optional<int>(2);
    QTest::addRow("below half") << 2.49 << std::optional<int>(2);
    QTest::addRow("above half") << 2.51 << std::optional<int>(3);
    // The range is checked after rounding: 32767.5 rounds to 32768 and overflows, while −32768.5
    // rounds to even −32768 and fits.
    QTest::addRow("largest") << 32767.0 << std::optional<int>(32767);
    QTest::addRow("rounds past largest") << 32767.5 << std::optional<int>();
    QTest::addRow("smallest") << -32768.0 << std::optional<int>(-32768);
    QTest::addRow("half below smallest rounds to even") << -32768.5 << std::optional<int>(-32768);
    QTest::addRow("below smallest") << -32769.0 << std::optional<int>();
    QTest::addRow("far too large") << 1e10 << std::optional<int>();
  }

  void wholeNumber() {
    QFETCH(double, value);
    QFETCH(std::optional<int>, whole);
    if (whole) {
      QCOMPARE(int{WholeNumber(value)}, *whole);
    } else {
      // The description text is compared as well, so an exception with another description fails
      // the row.
      try {
        WholeNumber(value);
        QFAIL("no overflow");
      } catch (const Failure& failure) {
        QCOMPARE(failure.description(), QStringLiteral("Overflow"));
      }
    }
  }

  void qualityValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("quality");  // -1: Type mismatch, -2: Overflow
    QTest::addRow("default") << "80" << 80;
    QTest::addRow("blanks around") << "  80\t" << 80;
    QTest::addRow("zero") << "0" << 0;
    QTest::addRow("top") << "255" << 255;
    // Quality also rounds half to even: 80.5 → 80, 81.5 → 82, and 255.5 → 256, which overflows.
    QTest::addRow("half to even down") << "80.5" << 80;
    QTest::addRow("half to even up") << "81.5" << 82;
    QTest::addRow("exponent") << "1e2" << 100;
    QTest::addRow("hex") << "&H10" << 16;
    // Unlike NumericValue, leftovers are not allowed: empty text, blank-only text or a trailing
    // word give Type mismatch instead of 0 or 80.
    QTest::addRow("empty") << "" << -1;
    QTest::addRow("only blanks") << "   " << -1;
    QTest::addRow("letters") << "abc" << -1;
    QTest::addRow("number then word") << "80 percent" << -1;
    QTest::addRow("above range") << "300" << -2;
    QTest::addRow("rounds above range") << "255.5" << -2;
    QTest::addRow("negative") << "-1" << -2;
    QTest::addRow("far too large") << "1e30" << -2;
  }

  // The rows are in English notation; the user's own is tried below.
  void qualityValue() {
    QFETCH(QString, text);
    QFETCH(int, quality);
    // The default QLocale is process-wide. The scope guard restores the saved one even when a
    // failing QCOMPARE returns early from the slot.
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
    try {
      // A row that expects an error but gets a value fails here, since its quality is −1 or −2.
      const int value = QualityValue(text);
      QCOMPARE(value, quality);
    } catch (const Failure& failure) {
      // Both the description and the failure number are checked: −1 rows need Type mismatch and −2
      // rows need Overflow.
      QCOMPARE(failure.description(),
               quality == -1 ? QStringLiteral("Type mismatch") : QStringLiteral("Overflow"));
      QCOMPARE(failure.number(), quality == -1 ? failure_number::kTypeMismatch : failure_number::kOverflow);
    }
  }

  // The quality box is read in the user's notation; rows and columns always
  // take "." as the decimal point, whatever the locale.
  void qualityFollowsLocaleButRowsDoNot() {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // In German the comma is the decimal separator, so "81,5" reads as 81.5 and rounds to 82.
    // NumericValue still stops at the comma and gives 2.
    const int quality = QualityValue(QStringLiteral("81,5"));
    const double rows = NumericValue(QStringLiteral("2,5"));
    // The locale is restored before the comparisons, so a failing QCOMPARE cannot leave German as
    // the default for later slots.
    QLocale::setDefault(saved);
    QCOMPARE(quality, 82);
    QCOMPARE(rows, 2.0);
  }
};

QTEST_GUILESS_MAIN(ConversionsTest)
#include "test_conversions.moc"
