/*
 * Exercises the helpers that need no widgets: work run on another thread and awaited, GUID text
 * parsed and written back, and errors of tasks that nobody awaits. A coroutine started here runs
 * at once up to its first suspension and goes on from the event loop, so the asynchronous tests
 * let a QTRY macro spin that loop until a flag, value or list changes.
 */
#include "platform/Background.h"
#include "platform/Errors.h"
#include "platform/FireAndForget.h"
#include "platform/Guid.h"

#include <QCoro/QCoroTimer>

#include <QThread>
#include <QtTest>

#include <stdexcept>

using namespace Quenvale::Platform;

class TestPlatformCore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The work runs off the event loop; the coroutine takes its result back on the loop, which
    // kept running meanwhile.
    void backgroundWorkHandsItsResultBack()
    {
        QThread *const loop = QThread::currentThread();
        QThread *ranOn = nullptr;
        QThread *resumedOn = nullptr;
        int result = 0;
        int ticks = 0;
        // Shows that the loop is not blocked: 100 ms of sleeping leaves room for about 20 ticks of
        // 5 ms, and asking for only 5 leaves slack for a slow machine.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        // The captures live in the closure, not in the coroutine frame, so the lambda must stay in
        // scope until the task has ended.
        auto task = [&]() -> QCoro::Task<> {
            auto work = [&ranOn] {
                ranOn = QThread::currentThread();
                QThread::msleep(100);
                return 42;
            };
            result = co_await Quenvale::Platform::runInBackground(std::move(work));
            resumedOn = QThread::currentThread();
        };
        auto running = task();
        QTRY_COMPARE(result, 42);
        QVERIFY(ranOn && ranOn != loop);
        QCOMPARE(resumedOn, loop);
        QVERIFY(ticks >= 5);
    }
    void backgroundFailureReachesTheAwaiter()
    {
        bool caught = false;
        bool done = false;
        auto task = [&]() -> QCoro::Task<> {
            try {
                // The explicit int is needed because a body that only throws would be deduced as
                // void.
                auto work = []() -> int { throw std::runtime_error("no"); };
                co_await Quenvale::Platform::runInBackground(std::move(work));
            } catch (const std::runtime_error &) {
                caught = true;
            }
            // Set outside the try, so the wait also ends when nothing was thrown and the check of
            // caught then tells the two apart.
            done = true;
        };
        auto running = task();
        QTRY_VERIFY(done);
        QVERIFY(caught);
    }

    void guidRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lowercase") << "f97b0001-4d90-f191-5841-31a1c844f24f" << "f97b0001-4d90-f191-5841-31a1c844f24f";
        // Parsing accepts capitals and braces, while the text written back is lowercase and bare.
        QTest::newRow("uppercase") << "F97B0001-4D90-F191-5841-31A1C844F24F" << "f97b0001-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("braces") << "{f97b0001-4d90-f191-5841-31a1c844f24f}" << "f97b0001-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("zero") << "00000000-0000-0000-0000-000000000000" << "00000000-0000-0000-0000-000000000000";
    }
    void guidRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(guidText(parseGuid(text)), expected);
    }

    void guidRejectsNonsense_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("short") << "f97b0001-4d90";
        QTest::newRow("letters") << "zzzzzzzz-4d90-f191-5841-31a1c844f24f";
    }
    void guidRejectsNonsense()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(PlatformError, parseGuid(text));
    }

    void fireAndForgetReportsWhatEscapes()
    {
        QStringList seen;
        setEscapeReporter([&](const QString &what, const QString &error) { seen << what + "|" + error; });
        auto failing = []() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw PlatformError("peer gone", "org.bluez.Error.Failed");
        };
        fireAndForget(failing(), "op");
        QTRY_COMPARE(seen.size(), 1);
        // A PlatformError is reported with its error name before the message; a plain exception
        // gives its message alone.
        QCOMPARE(seen.first(), QStringLiteral("op|org.bluez.Error.Failed: peer gone"));

        // A task that fails before its first wait is reported too.
        auto failingAtOnce = []() -> QCoro::Task<> { throw std::runtime_error("at once"); co_return; };
        // The co_return is never reached, but it makes the lambda a coroutine, so the throw lands
        // in the task and not in this call.
        fireAndForget(failingAtOnce(), "op2");
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen.last(), QStringLiteral("op2|at once"));
        // The reporter holds a reference to the local list and must go before it does.
        setEscapeReporter({});
    }
};

QTEST_GUILESS_MAIN(TestPlatformCore)
#include "tst_platform_core.moc"
