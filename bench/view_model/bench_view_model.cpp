// A full archive (65535 entries, the most the relay can announce) through the view model: the
// notifications decoded one by one, then the completion pass (labels, the six chart series,
// the local file), and one announcement tick with a handler attached.

#include "view_model/ViewModelFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

using namespace Fixture;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTextStream out(stdout);
    const int entries = 65535;

    Relay r;
    r.shell->answerCancel();
    if (!r.startWith({DataId, ArchId})) {
        out << "relay did not come up\n";
        return 1;
    }
    // Only a download the view model started is passed on completion.
    r.vm->StartReadArchive();
    if (!QTest::qWaitFor([&] { return r.archiveWrites().size() == 2; }, 5000)) {
        out << "download did not start\n";
        return 1;
    }
    QList<QByteArray> messages;
    messages.reserve(entries * 3 + 2);
    messages << bytes({0x24}) + le16(entries);
    for (int i = 0; i < entries; ++i) {
        const QByteArray date = date6(26, 1 + (i / 86400) % 12, 1 + (i / 3600) % 28, (i / 3600) % 24, (i / 60) % 60, i % 60);
        messages << voltageRecord(0x20, i & 0xFFFF, 220 + i % 20, 221, 222, date);
        messages << voltageRecord(0x21, 0, i % 1000, 5, 7, date);
        messages << formRecord(0x22, 50, 120, 240, date);
    }

    QElapsedTimer t;
    t.start();
    for (const QByteArray &m : messages)
        r.notifyArchive(m);
    const qint64 decodeMs = t.elapsed();

    t.restart();
    r.notifyArchive(bytes({0x23}));
    const bool done = QTest::qWaitFor([&] { return !r.vm->ArchiveChannel()->IsComplete(); }, 60000);
    const qint64 passMs = t.elapsed();
    const bool saved = QTest::qWaitFor([&] { return QDir(r.shell->localPath()).entryList(QDir::Files).size() == 1; }, 60000);
    const qint64 savedMs = t.elapsed();

    int announcements = 0;
    QObject::connect(r.vm.get(), &SensorsViewModel::PropertyChanged, r.vm.get(), [&](const QString &name) {
        announcements++;
        (void)r.vm->property(name.toLatin1());
    });
    t.restart();
    const int ticks = 200;
    for (int i = 0; i < ticks; ++i)
        r.vm->UpdateAllData();
    const double tickUs = double(t.nsecsElapsed()) / 1000.0 / ticks;

    out << "archive notifications decoded (" << messages.size() << "): " << decodeMs << " ms\n";
    out << "completion pass to charts filled and saving started: " << passMs << " ms" << (done ? "" : " (not finished)") << "\n";
    out << "local file written: " << savedMs << " ms" << (saved ? "" : " (not written)") << "\n";
    out << "one tick with every announced property read: " << tickUs << " us (" << announcements / ticks << " names)\n";
    return done && saved ? 0 : 1;
}
