/*
 * Checks the error-reporting helpers. ApplicationErrorText builds a message from a description, a
 * command location and a step number, followed by the support address. DisplayText turns its break
 * sequences into newlines. CommandSteps runs numbered steps, shows one box per exception through a
 * MessageBox and counts them. A recording MessageBox replaces the real dialog so each shown text
 * can be compared.
 */
#include "common/error_report.h"
#include "common/failure.h"
#include "kantorel/config.h"

#include <QTest>

using namespace kantorel;

namespace {

// Records each call instead of showing anything and always answers OK, so no run waits for a user.
class RecordingBox : public MessageBox {
public:
  struct Shown {
    QString text;
    int style;
    QString title;
  };
  std::vector<Shown> shown;
  int showMessage(const QString& text, int style, const QString& title) override {
    shown.push_back({text, style, title});
    return box_answer::kOk;
  }
};

}  // namespace

class ErrorReportTest : public QObject {
  Q_OBJECT

private slots:
  void messageText() {
    // The message ends with the configured support address, so the expected text is built from the
    // same constant.
    const QString support = QString::fromUtf8(config::kSupportEmail);
    QCOMPARE(ApplicationErrorText(CommandLocation(QStringLiteral("PushButton2_Click")),
                                  QStringLiteral("Overflow"), 106),
             QStringLiteral("Overflow\r\nin Kantorel11/7/2013.Form1.PushButton2_Click at line 106\r\r"
                            "Please email screenshot of this message to ") +
                 support);
    // An empty description leaves the message beginning with the line break.
    QVERIFY(
        ApplicationErrorText(CommandLocation(QStringLiteral("PushButton5_Click")), QString(), 100)
            .startsWith(QStringLiteral("\r\nin Kantorel11/7/2013.Form1.PushButton5_Click at line 100\r\r")));
  }

  void displayTextMakesEachBreakOneLine() {
    // "\r\n" and a lone "\r" each become one newline: "a\r\nb\r\rc" gives a, b, an empty line,
    // then c.
    QCOMPARE(DisplayText(QStringLiteral("a\r\nb\r\rc")), QStringLiteral("a\nb\n\nc"));
  }

  // Two failing steps give two boxes, each with its own step number; the
  // command goes on after each, and a failing test counts as held.
  void stepsReportAndCarryOn() {
    RecordingBox box;
    CommandSteps steps(box, QStringLiteral("PushButton4_Click"));
    std::vector<int> ran;
    // run returns false when its step throws. test returns the step's own answer, but true when
    // the step throws, so a broken check lets the command go on.
    QVERIFY(!steps.run(100, [&] { throw Failure(53, QStringLiteral("File not found")); }));
    QVERIFY(steps.run(102, [&] { ran.push_back(102); }));
    QVERIFY(steps.test(104, [&]() -> bool { throw std::runtime_error("broken test"); }));
    QVERIFY(!steps.test(106, [] { return false; }));
    QCOMPARE(ran, std::vector<int>{102});
    // Only the two exceptions count and show boxes; the test that returned false is neither
    // counted nor shown.
    QCOMPARE(steps.failures(), 2);
    QCOMPARE(box.shown.size(), size_t{2});
    QCOMPARE(box.shown[0].title, QStringLiteral("Application Error"));
    QCOMPARE(box.shown[0].style, box_style::kExclamation);
    QVERIFY(box.shown[0].text.startsWith(
        QStringLiteral("File not found\r\nin Kantorel11/7/2013.Form1.PushButton4_Click at line 100\r\r")));
    // A std::runtime_error is reported too, with its what() text as the description.
    QVERIFY(box.shown[1].text.startsWith(QStringLiteral("broken test\r\n")));
    QVERIFY(box.shown[1].text.contains(QStringLiteral("at line 104\r\r")));
    // The failure's number is carried but never shown.
    QVERIFY(!box.shown[0].text.contains(QStringLiteral("53")));
  }
};

QTEST_GUILESS_MAIN(ErrorReportTest)
#include "test_error_report.moc"
