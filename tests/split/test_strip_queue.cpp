#include "split/base/strip_queue.h"

#include <QTest>
#include <atomic>
#include <thread>

using namespace kantorel;

namespace {

struct Item {
  int number = 0;
  Strip* strip = nullptr;
};

}  // namespace

class StripQueueTest : public QObject {
  Q_OBJECT

private slots:
  // A strip comes back only when every consumer is through with the item
  // that carries it, whatever order they finish in; items without a strip
  // pass without holding one.
  void stripReturnsAfterItsLastReader() {
    StripQueue<Item> queue(2, 2);
    Strip* a = queue.acquireStrip(2);
    Strip* b = queue.acquireStrip(2);
    QVERIFY(a && b && a != b);
    QCOMPARE(queue.freeStrips(), 0);
    QVERIFY(queue.push({1, a}));
    QVERIFY(queue.push({2, nullptr}));
    QVERIFY(queue.push({3, b}));

    for (int expected : {1, 2, 3}) {  // the fast consumer reads everything
      const Item* item = queue.next(0);
      QCOMPARE(item->number, expected);
      queue.done(0);
    }
    QCOMPARE(queue.freeStrips(), 0);

    const Item* first = queue.next(1);
    QCOMPARE(first->number, 1);
    QCOMPARE(first->strip, a);
    queue.done(1);
    QCOMPARE(queue.freeStrips(), 1);
    QCOMPARE(queue.acquireStrip(2), a);

    QCOMPARE(queue.next(1)->number, 2);
    queue.done(1);
    QCOMPARE(queue.next(1)->number, 3);
    queue.done(1);
    QCOMPARE(queue.freeStrips(), 1);
    QCOMPARE(queue.acquireStrip(2), b);
  }

  // The decoder may take no more strips than it is allowed at once, and a
  // strip it gives back unused is free again.
  void stripsInUseAreLimited() {
    StripQueue<Item> queue(1, 4);
    Strip* a = queue.acquireStrip(1);
    queue.releaseStrip(a);
    QCOMPARE(queue.freeStrips(), 4);
    QVERIFY(queue.push({1, queue.acquireStrip(1)}));
    bool taken = false;
    std::thread decoder([&] { taken = queue.acquireStrip(1) != nullptr; });
    queue.next(0);
    queue.done(0);  // the only strip in use comes back: the decoder may go on
    decoder.join();
    QVERIFY(taken);
  }

  // Stopping wakes everyone who waits.
  void stopWakesWaiters() {
    StripQueue<Item> queue(1, 1);
    QVERIFY(queue.push({1, queue.acquireStrip(1)}));
    const Item* seen = nullptr;
    Strip* strip = reinterpret_cast<Strip*>(1);
    std::thread decoder([&] { strip = queue.acquireStrip(1); });
    queue.next(0);
    std::thread consumer([&] {
      queue.done(0);
      seen = queue.next(0);
    });
    decoder.join();  // got the strip back once the item was done
    queue.stop();
    consumer.join();
    QVERIFY(strip != nullptr);
    QCOMPARE(seen, nullptr);
    QVERIFY(!queue.push({2, nullptr}));
  }

  // Tasks wait for any thread of the lane: the decoder may leave some for a
  // helper that only does tasks, and that helper ends when asked to, even
  // while it waits for the next task.
  void tasksAreSharedWithAHelper() {
    StripQueue<Item> queue(1, 1);
    std::atomic<int> done = 0;
    for (int i = 0; i < 3; ++i)
      queue.addTask([&] { ++done; });
    queue.doTasksUntilWaiting(1);
    QCOMPARE(done.load(), 2);

    std::jthread helper([&](std::stop_token stop) { queue.runTasks(stop); });
    queue.doTasks(true);
    QCOMPARE(done.load(), 3);
    std::atomic<bool> helped = false;
    queue.addTask([&] { helped = std::this_thread::get_id() == helper.get_id(); });
    while (!helped) {  // only the helper can take it: this thread does no tasks now
      queue.doTasksUntilWaiting(1);
      std::this_thread::yield();
    }
    helper.request_stop();
    helper.join();  // hangs, and the test times out, if the stop is not seen
  }
};

QTEST_GUILESS_MAIN(StripQueueTest)
#include "test_strip_queue.moc"
