#include "split/base/helper_thread.h"

#include <QTest>
#include <stdexcept>
#include <vector>

using namespace kantorel;

class HelperThreadTest : public QObject {
  Q_OBJECT

private slots:
  // Made ahead on a thread of the budget, or here when the budget has none
  // or the system refuses one: the same values in the same order, the
  // maker's failure where its value would have come, and every thread given
  // back to the budget once done.
  void sameValuesWithOrWithoutThread_data() {
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("fails");
    QTest::addRow("a thread") << 1 << false << false;
    QTest::addRow("a thread, failing") << 1 << false << true;
    QTest::addRow("no thread in the budget") << 0 << false << false;
    QTest::addRow("the system refuses") << 1 << true << true;
  }
  void sameValuesWithOrWithoutThread() {
    QFETCH(int, threads);
    QFETCH(bool, refused);
    QFETCH(bool, fails);
    ThreadBudget budget(threads);
    if (refused)
      budget.refuseThreads();
    {
      int next = 0;
      MadeAhead<int> ahead(budget, 2, [&]() -> std::optional<int> {
        if (fails && next == 5)
          throw std::runtime_error("broken at 5");
        return next < 8 ? std::optional<int>(next++) : std::nullopt;
      });
      QCOMPARE(ahead.ahead(), threads > 0 && !refused);
      QCOMPARE(budget.left(), ahead.ahead() ? threads - 1 : threads);
      std::vector<int> got;
      QString failure;
      try {
        while (std::optional<int> value = ahead.take())
          got.push_back(*value);
      } catch (const std::runtime_error& e) {
        failure = QString::fromLatin1(e.what());
      }
      QCOMPARE(got, fails ? (std::vector<int>{0, 1, 2, 3, 4}) : (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
      QCOMPARE(failure, fails ? QStringLiteral("broken at 5") : QString());
    }
    QCOMPARE(budget.left(), threads);
  }

  // A consumer that leaves early stops the maker, which is waiting on a full
  // hand-off; nothing hangs.
  void leavingEarlyStopsTheMaker() {
    ThreadBudget budget(1);
    {
      MadeAhead<int> ahead(budget, 1, [] { return std::optional<int>(1); });  // endless
      QCOMPARE(ahead.take(), std::optional<int>(1));
    }
    QCOMPARE(budget.left(), 1);
  }

  void joinThrowsTheWorksFailure() {
    ThreadBudget budget(1);
    HelperThread helper;
    QVERIFY(helper.start(budget, [](std::stop_token) { throw std::runtime_error("lost"); }));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, helper.join());
    QCOMPARE(budget.left(), 1);
  }
};

QTEST_GUILESS_MAIN(HelperThreadTest)
#include "test_helper_thread.moc"
