/*
 * Exercises the platform layer against a real disk and real Qt widgets, then the fakes that stand
 * in for shell and Bluetooth. Storage tests create files in temporary folders, write through the
 * file object and read the result back by path, often after planting a link or forcing a failure.
 * Dispatcher and dialog tests start a coroutine, let the event loop run and check when it resumes.
 * Shell and Bluetooth backends are installed globally, so the tests that set one take it out again
 * at their end.
 */
#include "fakes/AwaitTask.h"
#include "fakes/FakeBluetooth.h"
#include "fakes/FakeShell.h"
#include "platform/Charts.h"
#include "platform/Errors.h"
#include "platform/Storage.h"
#include "platform/qt/CoreDispatcher.h"
#include "platform/qt/DispatcherTimer.h"
#include "platform/qt/QtShell.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace Quenvale::Platform;
using Quenvale::Fakes::awaitTask;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one; with an empty result for
// both, a check for empty content would also pass on a missing file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Finds the first visible top-level widget of the given type, or null, which lets a caller poll
// until a dialog has come up. Hidden widgets are passed over because an instance that is not shown
// is not the one a user could answer.
template<typename W>
W *findTopLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *typed = qobject_cast<W *>(w); typed && typed->isVisible())
            return typed;
    }
    return nullptr;
}

} // namespace

class TestPlatformQt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The counter starts at 2 and goes before the last extension only, so "a.b.csv" is followed by
    // "a.b (2).csv"; a name without an extension gets it at the end.
    void uniqueNamesNeverReplace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("extension") << "Relay_20261219_144912.csv"
                                   << QStringList{"Relay_20261219_144912.csv", "Relay_20261219_144912 (2).csv",
                                                  "Relay_20261219_144912 (3).csv"};
        QTest::newRow("no extension") << "notes" << QStringList{"notes", "notes (2)", "notes (3)"};
        QTest::newRow("two dots") << "a.b.csv" << QStringList{"a.b.csv", "a.b (2).csv", "a.b (3).csv"};
        QTest::newRow("cyrillic") << "Реле.csv" << QStringList{"Реле.csv", "Реле (2).csv", "Реле (3).csv"};
    }
    void uniqueNamesNeverReplace()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        FileSystemFolder folder(dir.path());
        QStringList got;
        // Asks for the same name each time and writes the round's number into the file it got. If
        // a later round had reused or emptied an earlier file, the loop at the end would find the
        // wrong number in it.
        for (int i = 0; i < expected.size(); ++i) {
            StorageFilePtr file = awaitTask(folder.CreateFileAsync(name, CreationCollisionOption::GenerateUniqueName));
            got << file->Name();
            QCOMPARE(QFileInfo(file->Path()).absolutePath(), QDir(dir.path()).absolutePath());
            awaitTask(FileIO::WriteLinesAsync(file, {QString::number(i)}));
        }
        QCOMPARE(got, expected);
        // Every earlier file kept its own content.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(readAll(dir.filePath(expected[i])), QByteArray::number(i) + "\n");
    }

    void namesStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Separators turn into underscores instead of being resolved, so "../escape.csv" becomes
        // one odd but harmless-looking name, ".._escape.csv". Names that are empty or mean a
        // directory by themselves become a single underscore.
        QTest::newRow("parent path") << "../escape.csv" << ".._escape.csv";
        QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
        QTest::newRow("backslash") << "a\\b.csv" << "a_b.csv";
        QTest::newRow("dot dot") << ".." << "_";
        QTest::newRow("dot") << "." << "_";
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << "a_b";
        // The limit counts UTF-8 bytes, not characters: this letter takes two, so 113 of them plus
        // the 20-byte tail make 246, under the 255 that common Linux file systems allow. The cut
        // is taken from the front part, so the date and the extension survive.
        QTest::newRow("too long") << QString(300, QChar(0x0416)) + "_20261219_144912.csv"
                                  << QString(113, QChar(0x0416)) + "_20261219_144912.csv";
        // Broken UTF-16 reaches the disk as replacement characters, three bytes each.
        QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) + "b.csv" << QString("a") + QChar(0xFFFD) + "b.csv";
        // Here each character costs three bytes once replaced: 75 × 3 + 20 = 245, and a 76th would
        // give 248. Measuring before the replacement would get this row wrong.
        QTest::newRow("too long in replacement characters") << QString(100, QChar(0xDC00)) + "_20261219_144912.csv"
                                                            << QString(75, QChar(0xFFFD)) + "_20261219_144912.csv";
    }
    void namesStayInTheirFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The folder sits one level down so that a name climbing out of it would leave a file in
        // the temporary directory, where the last check looks. The object can be made before its
        // directory exists; only creating a file needs it.
        FileSystemFolder folder(QDir(dir.path()).filePath("inner"));
        QVERIFY(QDir(dir.path()).mkdir("inner"));
        StorageFilePtr file = awaitTask(folder.CreateFileAsync(name, CreationCollisionOption::GenerateUniqueName));
        QCOMPARE(file->Name(), expected);
        QCOMPARE(QFileInfo(file->Path()).absolutePath(), folder.Path());
        QVERIFY(QFileInfo::exists(file->Path()));
        // Lists files only, so the directory "inner" itself does not count.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void plantedLinksAreNeitherFollowedNorReplaced_data()
    {
        // A dangling link is the harder case: an existence test follows the link and reports
        // nothing there, although the name is taken.
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("dangling") << false;
        QTest::newRow("to a file") << true;
    }
    void plantedLinksAreNeitherFollowedNorReplaced()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = outside.filePath("target.txt");
        if (targetExists) {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("keep");
        }
        QVERIFY(QFile::link(target, dir.filePath("a.csv")));
        FileSystemFolder folder(dir.path());
        StorageFilePtr file = awaitTask(folder.CreateFileAsync("a.csv", CreationCollisionOption::GenerateUniqueName));
        // The link occupies its name whether or not its target exists, so the new file takes the
        // next free one.
        QCOMPARE(file->Name(), QString("a (2).csv"));
        awaitTask(FileIO::WriteLinesAsync(file, {"archive"}));
        QCOMPARE(readAll(file->Path()), QByteArray("archive\n"));
        // The link must still be a link, and its target must be untouched or still absent, which
        // rules out both replacing it and writing through it.
        QVERIFY(QFileInfo(dir.filePath("a.csv")).isSymLink());
        if (targetExists)
            QCOMPARE(readAll(target), QByteArray("keep"));
        else
            QVERIFY(!QFileInfo::exists(target));
    }

    void createInMissingFolderFails()
    {
        QTemporaryDir dir;
        // Creating a file does not create the folder for it; the failure surfaces when the task is
        // awaited.
        FileSystemFolder folder(dir.filePath("gone"));
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 awaitTask(folder.CreateFileAsync("a.csv", CreationCollisionOption::GenerateUniqueName)));
    }

    void writeLinesUtf8WithNewlines()
    {
        QTemporaryDir dir;
        FileSystemFolder folder(dir.path());
        StorageFilePtr file = awaitTask(folder.CreateFileAsync("a.csv", CreationCollisionOption::GenerateUniqueName));
        awaitTask(FileIO::WriteLinesAsync(file, {"Реле;ERRORS;", "", "Date;Time;"}));
        // The text is UTF-8 without a byte order mark, the four Cyrillic letters giving eight
        // bytes. Every line ends in a newline, the empty one and the last one included.
        QCOMPARE(readAll(file->Path()), QByteArray("\xD0\xA0\xD0\xB5\xD0\xBB\xD0\xB5;ERRORS;\n\nDate;Time;\n"));

        // A second write replaces the content as a whole.
        awaitTask(FileIO::WriteLinesAsync(file, {"x"}));
        QCOMPARE(readAll(file->Path()), QByteArray("x\n"));

        // No lines means an empty file, not a single newline, and the file itself stays.
        awaitTask(FileIO::WriteLinesAsync(file, {}));
        QCOMPARE(readAll(file->Path()), QByteArray());
    }

    // Another process that can write into the chosen folder swaps the fresh file for a link (or
    // a file of its own) after it was created: before the write starts, or while it runs.
    void aReplacedFileIsNeitherWrittenThroughNorReportedSaved_data()
    {
        QTest::addColumn<bool>("duringWrite");
        QTest::addColumn<QString>("replacement"); // "link", "dangling link", "file"
        // Two moments times three replacements give six rows.
        for (bool during : {false, true}) {
            const char *when = during ? "while writing" : "before writing";
            for (const char *what : {"link", "dangling link", "file"})
                QTest::addRow("%s, %s", what, when) << during << QString::fromLatin1(what);
        }
    }
    void aReplacedFileIsNeitherWrittenThroughNorReportedSaved()
    {
        QFETCH(bool, duringWrite);
        QFETCH(QString, replacement);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = outside.filePath("target.txt");
        // A dangling link needs its target to be absent; in the other cases the target holds known
        // content that must not change.
        if (replacement != QLatin1String("dangling link")) {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("keep");
        }
        FileSystemFolder folder(dir.path());
        StorageFilePtr file = awaitTask(folder.CreateFileAsync("a.csv", CreationCollisionOption::GenerateUniqueName));
        // Frees the name and plants something else under it, as another process could. NewOnly
        // makes the planting fail if the name were still taken.
        auto replace = [&](const QString &path) {
            QVERIFY(QFile::remove(path));
            if (replacement == QLatin1String("file")) {
                QFile planted(path);
                QVERIFY(planted.open(QIODevice::WriteOnly | QIODevice::NewOnly));
                planted.write("theirs");
            } else {
                QVERIFY(QFile::link(target, path));
            }
        };
        // The hook makes the swap happen from inside the write; without it the file is already
        // replaced when the write begins. Both must end in an error, since the archive would not
        // be found under the name the caller holds.
        if (duringWrite)
            Testing::setBeforeWriteHook(replace);
        else
            replace(file->Path());
        QVERIFY_THROWS_EXCEPTION(PlatformError, awaitTask(FileIO::WriteLinesAsync(file, {"archive"})));
        // The hook refers to locals of this test, so it is removed before they go out of scope and
        // before another test writes.
        Testing::setBeforeWriteHook({});

        // What was planted is left as it was, and nothing reached the link's target.
        if (replacement == QLatin1String("file")) {
            QCOMPARE(readAll(file->Path()), QByteArray("theirs"));
        } else {
            QVERIFY(QFileInfo(file->Path()).isSymLink());
            if (replacement == QLatin1String("link"))
                QCOMPARE(readAll(target), QByteArray("keep"));
            else
                QVERIFY(!QFileInfo::exists(target));
        }
        // Only the planted entry may remain, so the failed write left no file of its own behind.
        // QDir::System is needed because Qt lists a broken link only with it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);
    }

    // The write runs on a worker; a file let go of while it is being written, together with the
    // task writing it, is still written whole.
    void aFileLetGoOfWhileWritingIsStillWrittenWhole()
    {
        QTemporaryDir dir;
        FileSystemFolder folder(dir.path());
        StorageFilePtr file = awaitTask(folder.CreateFileAsync("a.csv", CreationCollisionOption::GenerateUniqueName));
        const QString path = file->Path();
        // 16 MiB, large enough that the write is likely still going when the block below ends.
        const QByteArray content(16 << 20, 'x');
        {
            // The block drops both owners the caller has, first the file and then the task. The
            // worker can therefore finish only if the running write keeps alive what it uses, the
            // file's state and the bytes alike.
            QCoro::Task<> writing = file->writeAll(content);
            file.reset();
        }
        // The size is cheap to poll; the whole content is read back and compared only once the
        // size fits.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(content.size()), 20000);
        QTRY_VERIFY(readAll(path) == content);
    }

    void aFileKnownByPathIsNotWrittenThroughALink()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = outside.filePath("target.txt");
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("keep");
        t.close();
        QVERIFY(QFile::link(target, dir.filePath("a.csv")));
        // Built straight from a path, with no creation step before it, so the write has to notice
        // by itself that the last part of the path is a link.
        auto file = std::make_shared<StorageFile>(dir.filePath("a.csv"));
        QVERIFY_THROWS_EXCEPTION(PlatformError, awaitTask(FileIO::WriteLinesAsync(file, {"archive"})));
        QCOMPARE(readAll(target), QByteArray("keep"));
    }

    // A disk that fills up in the middle of an archive (here: a file size limit) leaves neither
    // a part of it nor an empty file under its name.
    void aWriteThatFailsHalfWayLeavesNoFile()
    {
        QTemporaryDir dir;
        FileSystemFolder folder(dir.path());
        StorageFilePtr file = awaitTask(folder.CreateFileAsync("a.csv", CreationCollisionOption::GenerateUniqueName));
        // Each line is 30 characters and a newline, so the text comes to 31,000 bytes. With the
        // limit of 4096 set below, 132 lines fit (4092 bytes) and the failure falls inside the
        // next one.
        const QStringList lines(1000, QStringLiteral("31/05/24;08:04:05;230;231;229;"));
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored the write call fails with an error instead, and the code under test can handle
        // it.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered; the hard one stays, so an unprivileged process may raise
        // it back afterwards.
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The outcome is kept in a flag and checked later because a failing test macro returns at
        // once, which would leave the limit and the ignored signal in force for the rest of the
        // run.
        bool failed = false;
        try {
            awaitTask(FileIO::WriteLinesAsync(file, lines));
        } catch (const PlatformError &) {
            failed = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousSignal);
        QVERIFY(failed);
        QVERIFY(!QFileInfo::exists(file->Path()));
        // The folder must be empty even of hidden and special entries, so a leftover temporary
        // file would be noticed too.
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void writeFailureIsReported()
    {
        QTemporaryDir dir;
        // The parent folder is missing, so the write can neither open the file nor may it create
        // the path on the way.
        auto file = std::make_shared<StorageFile>(dir.filePath("missing/a.csv"));
        QVERIFY_THROWS_EXCEPTION(PlatformError, awaitTask(FileIO::WriteLinesAsync(file, {"a"})));
        QVERIFY(!QFileInfo::exists(file->Path()));
    }

    void dispatcherRunsAfterQueuedWorkAndResumesAfterHandler()
    {
        QStringList order;
        // Put in the queue before the dispatcher is asked, so it has to run first; a handler
        // called directly would overtake it.
        QMetaObject::invokeMethod(qApp, [&] { order << "queued before"; }, Qt::QueuedConnection);
        auto run = [&order]() -> QCoro::Task<> {
            order << "start";
            // RunAsync only queues the handler. The coroutine suspends here, its caller goes on,
            // and it resumes after the handler has returned, which the recorded order spells out.
            co_await mainViewDispatcher().RunAsync(CoreDispatcherPriority::Normal, [&order] { order << "handler"; });
            order << "resumed";
        };
        QCoro::Task<> task = run();
        order << "returned to caller";
        awaitTask(std::move(task));
        QCOMPARE(order, (QStringList{"start", "returned to caller", "queued before", "handler", "resumed"}));
    }

    void dispatcherRethrowsHandlerError()
    {
        bool caught = false;
        auto run = [&caught]() -> QCoro::Task<> {
            try {
                // The handler throws while the event loop runs it, and the error has to travel
                // back to the awaiting coroutine instead of escaping into the loop.
                co_await mainViewDispatcher().RunAsync(CoreDispatcherPriority::Normal,
                                                       [] { throw PlatformError("handler failed"); });
            } catch (const PlatformError &e) {
                // Comparing the message makes sure that it is the handler's own error and not
                // another PlatformError from the dispatcher.
                caught = e.message() == QLatin1String("handler failed");
            }
        };
        awaitTask(run());
        QVERIFY(caught);
    }

    void dispatcherTimerTicksUntilStopped()
    {
        DispatcherTimer timer;
        QVERIFY(!timer.IsEnabled());
        int ticks = 0;
        connect(&timer, &DispatcherTimer::Tick, this, [&] { ++ticks; });
        timer.SetInterval(std::chrono::milliseconds(20));
        QCOMPARE(timer.Interval(), std::chrono::milliseconds(20));
        timer.Start();
        QVERIFY(timer.IsEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000);
        timer.Stop();
        QVERIFY(!timer.IsEnabled());
        const int stoppedAt = ticks;
        // 80 ms is four intervals of 20 ms, so a timer that was still running would have ticked
        // again.
        QTest::qWait(80);
        QCOMPARE(ticks, stoppedAt);
    }

    void qtMessageBoxIsAwaitedUntilClosed()
    {
        bool done = false;
        auto show = [&done]() -> QCoro::Task<> {
            co_await QtShellBackend().showMessage(QString("a.csv успешно сохранен"));
            done = true;
        };
        QCoro::Task<> task = show();
        QMessageBox *box = nullptr;
        // The coroutine does not hand out the box it opens, so the test looks for it among the
        // visible windows.
        QTRY_VERIFY_WITH_TIMEOUT((box = findTopLevel<QMessageBox>()) != nullptr, 5000);
        QCOMPARE(box->text(), QStringLiteral("a.csv успешно сохранен"));
        QVERIFY(box->windowTitle().isEmpty());
        QTest::qWait(20);
        QVERIFY(!done); // the event loop ran while the box was open
        // Clicking the button ends the dialog as a user would; only then may the awaiting
        // coroutine resume and set the flag.
        box->button(QMessageBox::Close)->click();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    }

    void qtFolderPicker_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void qtFolderPicker()
    {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        // Starts as a real folder so that the cancelled case proves something: the null at the end
        // must have come from the picker.
        StorageFolderPtr result = std::make_shared<FileSystemFolder>("/nonsense");
        bool done = false;
        auto pick = [&result, &done]() -> QCoro::Task<> {
            QStringList filter;
            filter << ".csv";
            result = co_await QtShellBackend().pickSingleFolder(PickerLocationId::DocumentsLibrary, filter);
            done = true;
        };
        QCoro::Task<> task = pick();
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = findTopLevel<QFileDialog>()) != nullptr, 5000);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        if (accept) {
            // Both calls point the dialog at the temporary folder, so that accepting it returns
            // that folder.
            dialog->setDirectory(dir.path());
            dialog->selectFile(dir.path());
            // QFileDialog declares accept() protected while QDialog has it public. The call
            // through the base class compiles and, being virtual, still runs the file dialog's own
            // version.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        if (accept) {
            QVERIFY(result);
            // Canonical paths are compared because the temporary directory may itself be reached
            // through a link.
            QCOMPARE(QDir(result->Path()).canonicalPath(), QDir(dir.path()).canonicalPath());
        } else {
            QVERIFY(!result);
        }
    }

    void fakeShellScriptsAnswers()
    {
        auto shell = Quenvale::Fakes::installFakeShell();
        const QString chosen = shell->newPickableDir();
        // Answers are used up in the order they were queued: the folder, then the cancel. The
        // third call finds none left and also gets null.
        shell->answerFolder(chosen);
        shell->answerCancel();
        FolderPicker picker;
        picker.FileTypeFilter << ".csv";
        StorageFolderPtr first = awaitTask(picker.PickSingleFolderAsync());
        StorageFolderPtr second = awaitTask(picker.PickSingleFolderAsync());
        StorageFolderPtr third = awaitTask(picker.PickSingleFolderAsync());
        QVERIFY(first);
        QCOMPARE(first->Path(), QDir(chosen).absolutePath());
        QVERIFY(!second);
        QVERIFY(!third);
        QCOMPARE(shell->pickerCalls.size(), 3);
        QCOMPARE(shell->pickerCalls[0].fileTypeFilter, QStringList{".csv"});
        QCOMPARE(ApplicationData::Current().LocalFolder()->Path(), QDir(shell->localPath()).absolutePath());
        awaitTask(MessageDialog("hello").ShowAsync());
        QCOMPARE(shell->messages, QStringList{"hello"});
        // Without a backend there is no local folder to ask for, so the lookup throws instead of
        // returning null.
        setShellBackend(nullptr);
        QVERIFY_THROWS_EXCEPTION(PlatformError, ApplicationData::Current().LocalFolder());
    }

    void fakePairingFollowsItsHandler_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("expected");
        // The scripted result counts only if the handler accepts. The second row scripts Paired
        // but does not accept and expects RejectedByHandler; the third accepts and gets its
        // scripted timeout.
        QTest::newRow("accepted") << true << int(DevicePairingResultStatus::Paired) << int(DevicePairingResultStatus::Paired);
        QTest::newRow("not accepted") << false << int(DevicePairingResultStatus::Paired)
                                      << int(DevicePairingResultStatus::RejectedByHandler);
        QTest::newRow("accepted, fails") << true << int(DevicePairingResultStatus::AuthenticationTimeout)
                                         << int(DevicePairingResultStatus::AuthenticationTimeout);
    }
    void fakePairingFollowsItsHandler()
    {
        QFETCH(bool, accept);
        QFETCH(int, result);
        QFETCH(int, expected);
        Quenvale::Fakes::FakePairing pairing(true, false);
        pairing.custom.result = DevicePairingResultStatus(result);
        int requests = 0;
        // The handler runs while PairAsync is in progress and has to accept on the arguments it is
        // given; returning without doing so counts as a refusal.
        connect(&pairing.custom, &DeviceInformationCustomPairing::PairingRequested, this,
                [&](DeviceInformationCustomPairing *, DevicePairingRequestedEventArgs *args) {
                    ++requests;
                    QCOMPARE(args->PairingKind(), DevicePairingKinds::ConfirmOnly);
                    if (accept)
                        args->Accept();
                });
        const DevicePairingResult outcome = awaitTask(pairing.Custom()->PairAsync(DevicePairingKinds::ConfirmOnly));
        QCOMPARE(int(outcome.Status), expected);
        QCOMPARE(requests, 1);
        QCOMPARE(pairing.custom.pairCalls, QList<DevicePairingKinds>{DevicePairingKinds::ConfirmOnly});
        // The fake's paired flag follows the final status, not the script, so a refused request
        // leaves it false.
        QCOMPARE(pairing.custom.paired, expected == int(DevicePairingResultStatus::Paired));
    }

    void fakeBluetoothOpensAndWatches()
    {
        auto bt = std::make_shared<Quenvale::Fakes::FakeBluetoothBackend>();
        setBluetoothBackend(bt);
        auto le = bt->addLEDevice("dev", "Relay", 0xA1B2);
        // The service is added to the device's own list as well as being made by the backend,
        // because the test reaches it in two ways: through the device and by its id.
        le->services << bt->addService("svc", "f97b0001-4d90-f191-5841-31a1c844f24f", "dev");
        QCOMPARE(awaitTask(BluetoothLEDevice::FromIdAsync("dev"))->BluetoothAddress(), quint64(0xA1B2));
        QVERIFY(!awaitTask(BluetoothLEDevice::FromIdAsync("unknown")));
        QCOMPARE(awaitTask(le->GetGattServicesAsync()).Services.size(), 1);
        QVERIFY(awaitTask(GattDeviceService::FromIdAsync("svc")));
        // An open can go wrong in two ways that callers must tell apart: None gives a null object
        // even for a known id, as an unknown id does, while Fail throws.
        bt->serviceOpen = Quenvale::Fakes::FakeOpen::None;
        QVERIFY(!awaitTask(GattDeviceService::FromIdAsync("svc")));
        bt->leOpen = Quenvale::Fakes::FakeOpen::Fail;
        QVERIFY_THROWS_EXCEPTION(PlatformError, awaitTask(BluetoothLEDevice::FromIdAsync("dev")));

        std::unique_ptr<DeviceWatcher> watcher = DeviceInformation::CreateWatcher("q", {"p"}, DeviceInformationKind::AssociationEndpoint);
        QCOMPARE(bt->watcherQueries, QStringList{"q"});
        QCOMPARE(bt->lastWatcher()->kind, DeviceInformationKind::AssociationEndpoint);
        QStringList seen;
        connect(watcher.get(), &DeviceWatcher::Added, this, [&](DeviceWatcher *, DeviceInformationPtr info) { seen << "+" + info->Id(); });
        connect(watcher.get(), &DeviceWatcher::Removed, this, [&](DeviceWatcher *, DeviceInformationUpdate u) { seen << "-" + u.Id(); });
        watcher->Start();
        // The signals arrive during the raise calls, so the list can be compared without spinning
        // the event loop.
        bt->lastWatcher()->raiseAdded("dev", "Relay");
        bt->lastWatcher()->raiseRemoved("dev");
        QCOMPARE(seen, (QStringList{"+dev", "-dev"}));
        watcher.reset();
        // The backend only observes the watcher that the caller owns; once that is destroyed it
        // must report none, not a stale pointer.
        QVERIFY(!bt->lastWatcher());
        setBluetoothBackend(nullptr);
    }

    void seriesKeepIdentityWhenValuesChange()
    {
        SeriesCollection collection;
        auto *series = new LineSeries;
        series->SetTitle("Фаза А");
        collection.Add(series);
        int changes = 0;
        connect(series, &LineSeries::ValuesChanged, this, [&] { ++changes; });
        QVector<double> big(65535, 1.5);
        series->SetValues(ChartValues(big));
        QCOMPARE(collection.Count(), 1);
        // Compares pointers: new values go into the same series object, so whatever is bound to it
        // stays valid.
        QCOMPARE(collection[0], series);
        QCOMPARE(series->Values().size(), 65535);
        // One signal for the whole set, not one for each of the 65,535 points.
        QCOMPARE(changes, 1);
        // The collection has become the parent and so deletes the series, which is why the test
        // does not.
        QCOMPARE(series->parent(), &collection);
    }
};

// Widgets need a QApplication, which this macro sets up; the guiless variant would not be enough.
QTEST_MAIN(TestPlatformQt)
#include "tst_platform_qt.moc"
