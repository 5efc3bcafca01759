/*
 * Drives SensorsViewModel against a simulated relay, from opening the device to the saved archive
 * file. A test starts the view model, reports services through the device watcher so that channels
 * are set up, and then injects notifications as raw bytes. Decoding only changes channel state; a
 * tick, from the timer or from UpdateAllData, announces it. A completion message for a requested
 * archive starts a pass that makes labels, fills charts, raises the changed signal and saves a
 * file. Default locale, clock and shell backend are shared by the whole process, so tests that
 * change them have to put them back.
 */
#include "ViewModelFixture.h"

#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/qt/QtShell.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace Fixture;

namespace {

// These two locales differ in decimal separator, date order and clock form, for example "12.3" and
// "12/19/26 9:05:07 AM" against "12,3" and "19.12.2026 14:49:12". Tests which do not choose a
// locale run in English.
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale Russian(QLocale::Russian, QLocale::Russia);

// The announcements of one tick for the live-data channel, in the order expected. The list is
// compared as a whole, so a name that is moved, added or dropped fails the tick tests. It has 66
// entries, the number the timer test divides by. Status is not among them.
const QStringList TickNames = {
    "Freq", "RmsA", "RmsB", "RmsC", "AmpA", "AmpB", "AmpC",
    "Bit0Checked", "Bit1Checked", "Bit2Checked", "Bit3Checked", "Bit4Checked", "Bit5Checked", "Bit6Checked",
    "Bit7Checked", "Bit8Checked", "Bit9Checked", "Bit10Checked", "Bit11Checked", "Bit12Checked",
    "Bit13Checked", "Bit14Checked", "Bit15Checked",
    "ErrorLoadChecked", "ErrorUI_imbalanceChecked", "ErrorEvenDistributionChecked",
    "ShiftAB", "ShiftAC", "RmsIA", "RmsIB", "RmsIC", "RTC", "Cntr", "ShiftUIA", "ShiftUIB", "ShiftUIC",
    "LoadCoeff", "UI_imbalance", "EvenDistributionCoeff",
    "ParamRMS", "ParamThresholdLow", "ParamThresholdHigh", "ParamHysteresis", "ParamPhasesSequence",
    "ParamPhasesImbalance", "ParamDeviation", "ParamReleType", "ParamIprimary", "ParamIsecondary",
    "ParamLoadCoeff", "ParamUI_imbalance", "ParamEvenDistributionCoeff",
    "ParamTThresholdLow", "ParamTThresholdHigh", "ParamTPhasesSequence", "ParamTPhasesImbalance",
    "ParamTDeviation", "ParamTNoPhase", "ParamTArchive", "ParamTLoadCoeff", "ParamTUI_imbalance",
    "ParamTEvenDistributionCoeff",
    "Version", "VersionBLE", "IsErrArchive", "IsMotorController",
};

// Properties that read as text and show "n/a" while their channel does not exist. Order does not
// matter here. Status and Location are included although TickNames has neither.
const QStringList TextProperties = {
    "Status", "Freq", "RmsA", "RmsB", "RmsC", "AmpA", "AmpB", "AmpC", "RmsIA", "RmsIB", "RmsIC", "ShiftAB",
    "ShiftAC", "ShiftUIA", "ShiftUIB", "ShiftUIC", "Cntr", "LoadCoeff", "UI_imbalance", "EvenDistributionCoeff",
    "RTC", "Version", "VersionBLE", "Location",
    "ParamRMS", "ParamThresholdLow", "ParamThresholdHigh", "ParamHysteresis", "ParamPhasesSequence",
    "ParamPhasesImbalance", "ParamDeviation", "ParamReleType", "ParamIprimary", "ParamIsecondary",
    "ParamLoadCoeff", "ParamUI_imbalance", "ParamEvenDistributionCoeff", "ParamTThresholdLow",
    "ParamTThresholdHigh", "ParamTPhasesSequence", "ParamTPhasesImbalance", "ParamTNoPhase", "ParamTDeviation",
    "ParamTArchive", "ParamTLoadCoeff", "ParamTUI_imbalance", "ParamTEvenDistributionCoeff",
};

// Three-state values: without a live-data channel they are neither true nor false, and their
// property reads as an invalid QVariant.
const QStringList OptionalBits = {
    "Bit0Checked", "Bit1Checked", "Bit2Checked", "Bit3Checked", "Bit4Checked", "Bit5Checked", "Bit6Checked",
    "Bit7Checked", "Bit8Checked", "Bit9Checked", "Bit10Checked", "Bit11Checked", "Bit12Checked",
    "Bit13Checked", "Bit14Checked", "Bit15Checked", "ErrorLoadChecked", "ErrorUI_imbalanceChecked",
    "ErrorEvenDistributionChecked",
};

// The letter after the space is Cyrillic U+0410 here but Latin in the next two titles. The glyphs
// look alike, so the escapes make the difference visible; chartsAtConstruction pins the code
// points of the first two.
const QString PhaseA = QString::fromUtf16(u"\u0424\u0430\u0437\u0430 \u0410");
const QString PhaseB = QString::fromUtf16(u"\u0424\u0430\u0437\u0430 B");
const QString PhaseC = QString::fromUtf16(u"\u0424\u0430\u0437\u0430 C");
// Appended straight to a file name, hence the leading space. The text is 17 characters long
// including that space, which savingIntoAChosenFolder checks.
const QString Saved = QString::fromUtf16(u" \u0443\u0441\u043f\u0435\u0448\u043d\u043e \u0441\u043e\u0445\u0440\u0430\u043d\u0435\u043d");

// Records every announcement, event and archive-channel state of one view model in order.
struct Recorder
{
    // Property names are stored as they are and plain signals in angle brackets, so one list shows
    // the order between both kinds.
    QStringList events;
    // The connections last as long as the view model and write into this recorder, so nothing may
    // be announced once the recorder is gone. Attaching also gives PropertyChanged a listener,
    // without which a tick announces nothing.
    void attach(SensorsViewModel *vm)
    {
        QObject::connect(vm, &SensorsViewModel::PropertyChanged, vm, [this](const QString &name) { events << name; });
        QObject::connect(vm, &SensorsViewModel::MeasurementsChanged, vm, [this] { events << "<MeasurementsChanged>"; });
        QObject::connect(vm, &SensorsViewModel::ArchiveChanged, vm, [this] { events << "<ArchiveChanged>"; });
        QObject::connect(vm, &SensorsViewModel::ErrArchiveChanged, vm, [this] { events << "<ErrArchiveChanged>"; });
    }
};

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened yields "<missing>" instead of an empty array, so comparing two
    // files cannot succeed just because one of them is absent or both are empty.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList filesIn(const QString &dir)
{
    // Sorted by name, so a single file is entry 0 and expected lists can be written in a fixed
    // order.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// A complete measurement archive of two entries (error archive with the 0x3x types).
void sendArchive(Relay &r, int base = 0x20)
{
    // The message type is base plus an offset: with base 0x20, 0x24 announces the number of
    // entries, 0x20 carries voltages, 0x21 currents in tenths, 0x22 the form values and 0x23 the
    // completion. The completion has to come last, because the pass takes whatever has been
    // decoded by then.
    r.notifyArchive(bytes({base + 4}) + le16(2));
    r.notifyArchive(voltageRecord(base, 0x8001, 230, 231, 232, date6(26, 12, 19, 14, 49, 12)));
    r.notifyArchive(voltageRecord(base, 0, 220, 221, 222, date6(26, 12, 19, 14, 50, 12)));
    r.notifyArchive(voltageRecord(base + 1, 0, 123, 5, 0, date6(26, 12, 19, 14, 49, 12)));
    r.notifyArchive(voltageRecord(base + 1, 0, 10, 20, 30, date6(26, 12, 19, 14, 50, 12)));
    r.notifyArchive(formRecord(base + 2, 50, 120, 240, date6(26, 12, 19, 14, 49, 12)));
    r.notifyArchive(formRecord(base + 2, 49, 119, 239, date6(26, 12, 19, 14, 50, 12)));
    r.notifyArchive(bytes({base + 3}));
}

// Starts a download as the page's get button does, and waits until both commands are out.
void requestArchive(Relay &r, int base = 0x20)
{
    // Counting from the writes already made lets a test request several downloads in turn: with 2
    // writes before, it waits for 4. The wait matters when a test counts writes later on, since
    // the second command follows the first only after a pause.
    const qsizetype before = r.archiveWrites().size();
    if (base == 0x30)
        r.vm->StartReadErrArchive();
    else
        r.vm->StartReadArchive();
    QTRY_COMPARE(r.archiveWrites().size(), before + 2);
}

// A relay that answers the version and identification requests at once, from inside the write.
class AnsweringWrite : public FakeGattCharacteristic
{
public:
    // Keeps the read characteristic of the same service, through which the answer to a write comes
    // back.
    AnsweringWrite(QUuid uuid, FakeGattCharacteristicPtr read) : FakeGattCharacteristic(uuid), m_read(std::move(read)) {}
    QCoro::Task<GattCommunicationStatus> WriteValueAsync(QByteArray value, GattWriteOption option) override
    {
        // The answer is chosen before the write and sent after it: version 3.4 with BLE version
        // 2.5 for request 0x09, a motor controller's identification for 0x0F. Other values are
        // written without an answer.
        QByteArray answer;
        if (value == QByteArray(1, char(0x09)))
            answer = bytes({9, 3, 4, 2, 5});
        else if (value == QByteArray(1, char(0x0F)))
            answer = bytes({15, 2, 0, 4, 0, 0});
        // The base class performs and records the write first. The notification then goes out
        // before this coroutine returns, so it reaches the view model while that still waits for
        // its own write to end.
        const GattCommunicationStatus status = co_await FakeGattCharacteristic::WriteValueAsync(value, option);
        if (!answer.isEmpty())
            m_read->notify(answer);
        co_return status;
    }

private:
    FakeGattCharacteristicPtr m_read;
};

class ListService : public GattDeviceService
{
public:
    // A service put together from characteristics the test supplies, so that one of them can be an
    // AnsweringWrite. The test fills the list before the service is reported.
    explicit ListService(QUuid uuid) : m_uuid(uuid) {}
    QUuid Uuid() const override { return m_uuid; }
    QString DeviceId() const override { return Fixture::DeviceId; }
    QCoro::Task<GattCharacteristicsResult> GetCharacteristicsForUuidAsync(QUuid uuid) override
    {
        GattCharacteristicsResult result;
        // A UUID that no characteristic has leaves the list empty; several with the same UUID
        // would be returned together, in list order.
        for (const GattCharacteristicPtr &c : characteristics)
            if (c->Uuid() == uuid)
                result.Characteristics.append(c);
        co_return result;
    }
    QList<GattCharacteristicPtr> characteristics;

private:
    QUuid m_uuid;
};

} // namespace

// Qt calls init and cleanup around each test function and around each row of its data. Tests build
// their own Relay, whose destructor removes the view model before the Bluetooth and shell backends
// it works with.
class TestSensorsViewModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The default locale belongs to the process. Setting it here keeps a row that switched to
    // Russian from changing what the next one reads.
    void init() { QLocale::setDefault(English); }
    void cleanup()
    {
        QLocale::setDefault(English);
        // What a test started (a save waiting on the picker, a command on its delay) runs out
        // here, not in the next test, whose shell it would otherwise talk to.
        QTRY_COMPARE_WITH_TIMEOUT(Platform::runningFireAndForget(), 0, 5000);
    }

    // ---- Connection ----

    void watcherQueryHasTheBareUppercaseAddress_data()
    {
        QTest::addColumn<quint64>("address");
        QTest::addColumn<QString>("hex");
        // The address is written as hexadecimal without leading zeros or separators:
        // 0x00B2C3D4E5F6 becomes the ten digits "B2C3D4E5F6", not twelve. The zero address still
        // yields one digit, "0".
        QTest::newRow("six bytes") << quint64(0xA1B2C3D4E5F6ULL) << "A1B2C3D4E5F6";
        QTest::newRow("top byte zero") << quint64(0x00B2C3D4E5F6ULL) << "B2C3D4E5F6";
        QTest::newRow("top nibble zero") << quint64(0x0AB2C3D4E5F6ULL) << "AB2C3D4E5F6";
        QTest::newRow("small") << quint64(0xABULL) << "AB";
        QTest::newRow("zero") << quint64(0) << "0";
    }
    // Besides the query this pins all a start leaves behind: one watcher, started and with no
    // additional properties, a running timer of 500 ms, one opening of the device, and Name and Id
    // taken from the device record and announced in that order.
    void watcherQueryHasTheBareUppercaseAddress()
    {
        QFETCH(quint64, address);
        QFETCH(QString, hex);
        Relay r(address);
        Recorder rec;
        rec.attach(r.vm.get());
        QVERIFY(r.start());
        QCOMPARE(r.bt->watcherQueries, QStringList{"(System.DeviceInterface.Bluetooth.DeviceAddress:=\"" + hex + "\")"});
        QCOMPARE(r.watcher()->additionalProperties, QStringList());
        QCOMPARE(r.watcher()->kind, DeviceInformationKind::Unknown);
        QVERIFY(r.watcher()->started);
        QVERIFY(r.vm->IsTimerRunning());
        QCOMPARE(r.vm->TimerInterval(), std::chrono::milliseconds(500));
        QCOMPARE(r.bt->leOpenCalls, QStringList{DeviceId});
        QCOMPARE(r.vm->Name, QString("Relay"));
        QCOMPARE(r.vm->Id, DeviceId);
        QCOMPARE(rec.events, (QStringList{"Name", "Id"}));
        QCOMPARE(r.vm->property("Name").toString(), QString("Relay"));
    }

    void startEndsWithoutRelay_data()
    {
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<int>("open");
        // In this row the device would open normally; the start has to end because the view model
        // was given no record at all.
        QTest::newRow("no record") << false << int(FakeOpen::Normal);
        QTest::newRow("no LE device") << true << int(FakeOpen::None);
        QTest::newRow("open fails") << true << int(FakeOpen::Fail);
    }
    void startEndsWithoutRelay()
    {
        QFETCH(bool, withRecord);
        QFETCH(int, open);
        Relay r;
        if (!withRecord)
            r.vm = std::make_unique<SensorsViewModel>(nullptr);
        // Set before the start, since StartReceivingData begins opening the device at once.
        r.bt->leOpen = FakeOpen(open);
        r.vm->StartReceivingData();
        // The outcome is that nothing happens, so there is no condition to wait for; a short fixed
        // wait gives a wrongly created watcher the time to appear.
        QTest::qWait(20);
        QVERIFY(r.bt->watchers.isEmpty());
        QVERIFY(!r.vm->IsTimerRunning());
        QCOMPARE(r.vm->RmsA(), QString("n/a"));
        // Only an opening that fails with an error is reported. A missing record and a device that
        // is not there end the start silently.
        QCOMPARE(r.escapes.size(), open == int(FakeOpen::Fail) ? 1 : 0);
        r.vm->Dispose();
    }

    void disposeWhileOpeningEndsTheStart()
    {
        Relay r;
        // Opening takes 40 ms and Dispose comes right after the start, so the opening is under way
        // when the view model is disposed. The wait of 120 ms outlasts it and shows that the
        // resumed start creates neither watcher nor timer.
        r.bt->leOpenDelay = std::chrono::milliseconds(40);
        r.vm->StartReceivingData();
        r.vm->Dispose();
        QTest::qWait(120);
        QCOMPARE(r.bt->leOpenCalls.size(), 1);
        QVERIFY(r.bt->watchers.isEmpty());
        QVERIFY(!r.vm->IsTimerRunning());
    }

    void destroyedWhileOpeningIsSafe()
    {
        Relay r;
        r.bt->leOpenDelay = std::chrono::milliseconds(30);
        r.vm->StartReceivingData();
        // Unlike the test before, the object itself is gone when the opening ends after 30 ms. The
        // start must notice that before it uses any member, and must end without reporting an
        // error.
        r.vm.reset();
        QTest::qWait(80);
        QVERIFY(r.bt->watchers.isEmpty());
        QVERIFY(r.escapes.isEmpty());
    }

    void servicesRecognisedInAnyOrder_data()
    {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("location");
        QTest::newRow("data, archive, location") << QStringList{DataId, ArchId, LocId} << true << true << true;
        QTest::newRow("location, archive, data") << QStringList{LocId, ArchId, DataId} << true << true << true;
        QTest::newRow("archive only") << QStringList{ArchId} << false << true << false;
        // Both services are opened, as the check of serviceOpenCalls shows, but no operation is
        // performed on either.
        QTest::newRow("version and other ignored") << QStringList{VerId, OtherId} << false << false << false;
        // An id that opens no service is skipped without an error, and the location service
        // reported after it is still set up.
        QTest::newRow("no such service") << QStringList{"svc-missing", LocId} << false << false << true;
    }
    void servicesRecognisedInAnyOrder()
    {
        QFETCH(QStringList, reports);
        QFETCH(bool, live);
        QFETCH(bool, archive);
        QFETCH(bool, location);
        Relay r;
        QVERIFY(r.start());
        for (const QString &id : reports)
            r.report(id);
        QTest::qWait(20);
        QCOMPARE(r.vm->LiveChannel() != nullptr, live);
        QCOMPARE(r.vm->ArchiveChannel() != nullptr, archive);
        QCOMPARE(r.vm->LocationChannel() != nullptr, location);
        // Each report opens its service exactly once and in the order of the reports, including
        // the ids that lead to no channel.
        QCOMPARE(r.bt->serviceOpenCalls, reports);
        QVERIFY(r.ver->calls().isEmpty());
        QVERIFY(r.other->calls().isEmpty());
        QVERIFY(r.escapes.isEmpty());
    }

    void failingServiceOpenEndsOnlyThatReport()
    {
        Relay r;
        // The set holds ids whose opening fails with an error, so the live-data service reported
        // first is unaffected. The failure ends in the escape reporter, and the live-data channel
        // set up earlier stays.
        r.bt->failingServiceIds.insert(ArchId);
        QVERIFY(r.startWith({DataId}));
        r.report(ArchId);
        QTest::qWait(10);
        QVERIFY(!r.vm->ArchiveChannel());
        QCOMPARE(r.escapes.size(), 1);
        QVERIFY(r.vm->LiveChannel());
    }

    void setUpSwitchesNotificationsOnBeforeRequesting()
    {
        Relay r;
        QVERIFY(r.startWith({DataId}));
        const QList<FakeGattCall> calls = r.data->calls();
        const QUuid read = QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_READ));
        const QUuid write = QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        // Stays -1 when notifications were never switched on, which the first check after the loop
        // catches. That check and the one on the number of writes also guard the indexing below.
        int notifyAt = -1;
        QList<int> writesAt;
        for (int i = 0; i < calls.size(); ++i) {
            if (calls[i].op == FakeGattOp::WriteCccd && calls[i].uuid == read
                && calls[i].cccd == GattClientCharacteristicConfigurationDescriptorValue::Notify)
                notifyAt = i;
            if (calls[i].op == FakeGattOp::Write && calls[i].uuid == write)
                writesAt << i;
        }
        QVERIFY(notifyAt >= 0);
        QCOMPARE(writesAt.size(), 2);
        // The order matters because the relay may answer at once: a request sent before
        // notifications are on could lose its answer, and the version and the relay type would
        // keep their initial values.
        QVERIFY(writesAt[0] > notifyAt);
        QCOMPARE(r.dataWrites(), (QList<QByteArray>{bytes({0x09}), bytes({0x0F})}));
        for (int i : writesAt)
            QCOMPARE(calls[i].writeOption, GattWriteOption::WriteWithoutResponse);
    }

    void answersToTheFirstRequestsAreDecoded()
    {
        // The relay answers within the write: the handler must already be in place.
        Relay r;
        // The service is built by hand because the write characteristic must answer from inside
        // the write. Registered under DataId, it is what the report opens.
        const QUuid serviceUuid = QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_SERVICE));
        auto service = std::make_shared<ListService>(serviceUuid);
        auto read = std::make_shared<FakeGattCharacteristic>(QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_READ)));
        auto write = std::make_shared<AnsweringWrite>(QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_WRITE)), read);
        service->characteristics << read << write;
        r.bt->addService(DataId, service);
        QVERIFY(r.start());
        r.report(DataId);
        // From answer 9, 3, 4, 2, 5 the bytes 3 and 4 form "3.4" and the bytes 2 and 5 form "2.5".
        // The second answer, to 0x0F, sets both flags checked below.
        QTRY_COMPARE_WITH_TIMEOUT(r.vm->Version(), QString("3.4"), 2000);
        QCOMPARE(r.vm->VersionBLE(), QString("2.5"));
        QVERIFY(r.vm->IsMotorController());
        QVERIFY(r.vm->IsErrArchive());
    }

    void secondReportReplacesTheChannels()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, LocId}));
        // Kept for comparison only. The channel behind it is replaced, so the pointer must not be
        // dereferenced afterwards.
        ProtoTypeDevice *first = r.vm->LiveChannel();
        r.report(DataId);
        r.report(LocId);
        QTRY_VERIFY(r.vm->LiveChannel() != first);
        // Each set-up sends a version and an identification request, so two set-ups make 4 writes.
        QTRY_COMPARE(r.dataWrites().size(), 4);
        auto readChar = r.data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ));
        // One subscriber means the handler of the replaced channel is gone. Notifications have to
        // be on still: tearing down the old channel must not switch off what the new one has just
        // switched on, as both use the same characteristic.
        QTRY_COMPARE(readChar->subscriberCount(), 1);
        QCOMPARE(readChar->cccd(), GattClientCharacteristicConfigurationDescriptorValue::Notify);
        // A single message must add a single measurement, and it must land in the new channel.
        r.notifyData(voltageRecord(1, 0, 50, 230, 0, QByteArray(8, '\0')));
        QCOMPARE(r.vm->GetMeasurementsRMSA().size(), 1);
        r.notifyLocation("Щит 1");
        QCOMPARE(r.vm->Location(), QString("Щит 1"));
    }

    void removalChangesNothing()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId, LocId}));
        // A service the watcher reports as removed keeps its channel, and the timer and the
        // watcher go on running.
        r.watcher()->raiseRemoved(DataId);
        QVERIFY(r.vm->LiveChannel() && r.vm->ArchiveChannel() && r.vm->LocationChannel());
        QVERIFY(r.vm->IsTimerRunning());
        QVERIFY(r.watcher()->started);
    }

    void disposeStopsEverythingAndSwitchesNotificationsOff()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId, LocId}));
        r.vm->Dispose();
        QVERIFY(!r.vm->IsTimerRunning());
        QCOMPARE(r.watcher()->stopCount, 1);
        const auto off = GattClientCharacteristicConfigurationDescriptorValue::None;
        // Switching off is itself a write that ends later, so the state is polled. The timer and
        // the watcher, in contrast, have stopped by the time Dispose returns.
        QTRY_COMPARE(r.data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ))->cccd(), off);
        QTRY_COMPARE(r.arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->cccd(), off);
        QTRY_COMPARE(r.loc->characteristic(QString(ProtoTypeUUIDs::UUID_LOC_READ))->cccd(), off);
        // A service found after disposal switches nothing on.
        r.report(ArchId);
        QTest::qWait(10);
        QCOMPARE(r.arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->cccd(), off);
    }

    void disposeBeforeTheWatcherAndDestroyDuringSetUp()
    {
        Relay r;
        // With no device, watcher or channel yet, Dispose has nothing to release and must cope
        // with that.
        r.vm->Dispose(); // nothing exists yet
        Relay r2;
        QVERIFY(r2.start());
        // The delay is set after the start, so it slows only the channel's set-up. The view model
        // is destroyed while the set-up is under way, and the steps that resume later must end
        // quietly.
        r2.data->control()->delay = std::chrono::milliseconds(20);
        r2.report(DataId);
        r2.vm.reset();
        QTest::qWait(80);
        QVERIFY(r2.escapes.isEmpty());
    }

    void disposeWhileSwitchingOnLeavesNotificationsOff()
    {
        Relay r;
        QVERIFY(r.start());
        r.data->control()->delay = std::chrono::milliseconds(20);
        r.report(DataId);
        // Operations take 20 ms, so after 5 ms the set-up is still in its early steps. The long
        // wait then covers all that could follow: even if the switch-on goes through, the final
        // state must be off, and neither of the two requests may be sent.
        QTest::qWait(5);
        r.vm->Dispose();
        auto readChar = r.data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ));
        QTest::qWait(150);
        QCOMPARE(readChar->cccd(), GattClientCharacteristicConfigurationDescriptorValue::None);
        QCOMPARE(r.data->control()->count(FakeGattOp::Write), 0); // no version or identification request
        QVERIFY(r.escapes.isEmpty());
    }

    void destroyedWhileWaitingLeavesNothingOn_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("serviceOpen"); // destroyed while the service opens, else while notifications switch on
        // Three services, each abandoned at two moments, make six rows.
        for (const QString &id : {DataId, ArchId, LocId}) {
            QTest::newRow(qPrintable(id + " opening")) << id << true;
            QTest::newRow(qPrintable(id + " switching on")) << id << false;
        }
    }
    void destroyedWhileWaitingLeavesNothingOn()
    {
        // The view model goes without Dispose: whatever it had started must not leave the relay
        // notifying into nowhere, nor write anything.
        QFETCH(QString, service);
        QFETCH(bool, serviceOpen);
        Relay r;
        QVERIFY(r.start());
        // Picks the service and its read characteristic, the one whose notifications have to end
        // up off.
        FakeGattDeviceServicePtr svc = service == DataId ? r.data : service == ArchId ? r.arch : r.loc;
        const QString readUuid = service == DataId ? QString(ProtoTypeUUIDs::UUID_DATA_READ)
                               : service == ArchId ? QString(ProtoTypeUUIDs::UUID_ARCH_READ)
                                                   : QString(ProtoTypeUUIDs::UUID_LOC_READ);
        // The two moments are reached by slowing different steps: either the opening of the
        // service or the operations on its characteristics. In both cases the view model is
        // destroyed right after the report, inside the slowed step.
        if (serviceOpen)
            r.bt->serviceOpenDelay = std::chrono::milliseconds(20);
        else
            svc->control()->delay = std::chrono::milliseconds(20);
        r.report(service);
        r.vm.reset();
        QTest::qWait(150);
        QCOMPARE(svc->characteristic(readUuid)->cccd(), GattClientCharacteristicConfigurationDescriptorValue::None);
        QCOMPARE(svc->control()->count(FakeGattOp::Write), 0);
        QVERIFY2(r.escapes.isEmpty(), qPrintable(r.escapes.join('\n')));
    }

    void destroyedWithoutDisposeSwitchesNotificationsOff()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId, LocId}));
        const auto on = GattClientCharacteristicConfigurationDescriptorValue::Notify;
        // Confirms that notifications were on before; otherwise the checks for off would hold
        // without the destructor having done anything.
        QCOMPARE(r.arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->cccd(), on);
        r.vm.reset();
        const auto off = GattClientCharacteristicConfigurationDescriptorValue::None;
        QTRY_COMPARE(r.data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ))->cccd(), off);
        QTRY_COMPARE(r.arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->cccd(), off);
        QTRY_COMPARE(r.loc->characteristic(QString(ProtoTypeUUIDs::UUID_LOC_READ))->cccd(), off);
        QVERIFY2(r.escapes.isEmpty(), qPrintable(r.escapes.join('\n')));
    }

    void commandOutlivesTheViewModel()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        r.identifyAsMotorController();
        // Only the live-data service is slowed, so the parameter request is still in its first
        // write when the view model goes. The archive start is then within the pause between its
        // two commands.
        r.data->control()->delay = std::chrono::milliseconds(20);
        r.vm->RequestParameters();
        r.vm->StartReadArchive();
        r.vm.reset();
        QTRY_COMPARE(r.archiveWrites().size(), 2); // a started download goes on to its end
        QTest::qWait(60);
        // For a motor controller 0x10 would follow 0x02. It is not sent here, because that second
        // message depends on the view model, which is gone; the second archive command above does
        // not.
        QCOMPARE(r.commandWrites(), QList<QByteArray>{bytes({0x02})});
        QVERIFY(r.escapes.isEmpty());
    }

    void timerTicksEveryHalfSecond()
    {
        Relay r;
        QVERIFY(r.startWith({DataId}));
        QSignalSpy measurements(r.vm.get(), &SensorsViewModel::MeasurementsChanged);
        // This spy is more than a counter: a tick raises MeasurementsChanged only if
        // PropertyChanged has a listener, so without it the wait below would time out.
        QSignalSpy names(r.vm.get(), &SensorsViewModel::PropertyChanged);
        QTRY_VERIFY_WITH_TIMEOUT(measurements.size() >= 1, 3000);
        // With the live-data channel alone a tick announces the 66 names of TickNames, so a total
        // that 66 does not divide means a tick was cut short or announced something else.
        QCOMPARE(names.size() % 66, 0);
    }

    // ---- Announcements ----

    void tickAnnouncesInItsOrder_data()
    {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QStringList>("expected");
        // With all services the tick runs through live data, then archive progress, then location.
        // The services are reported the other way round in that row, so the order comes from the
        // tick and not from the set-up.
        QStringList all = TickNames;
        all << "<MeasurementsChanged>" << "Progress" << "ErrProgress" << "Location";
        QStringList live = TickNames;
        live << "<MeasurementsChanged>";
        QTest::newRow("all three") << QStringList{LocId, ArchId, DataId} << all;
        QTest::newRow("live only") << QStringList{DataId} << live;
        QTest::newRow("archive only") << QStringList{ArchId} << QStringList{"Progress", "ErrProgress"};
        QTest::newRow("location only") << QStringList{LocId} << QStringList{"Location"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void tickAnnouncesInItsOrder()
    {
        QFETCH(QStringList, services);
        QFETCH(QStringList, expected);
        Relay r;
        QVERIFY(r.startWith(services));
        Recorder rec;
        rec.attach(r.vm.get());
        // Runs a tick directly, which spares the test waiting for the timer and gives exactly one
        // cycle to compare.
        r.vm->UpdateAllData();
        QCOMPARE(rec.events, expected);
    }

    void floodOfNotificationsIsAnnouncedOncePerTick()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        Recorder rec;
        rec.attach(r.vm.get());
        // Each round sends a whole live-data message and one archive record. The status counts up
        // to 4999 and the first voltage repeats every 400 rounds, so the last one is 4999 % 400 =
        // 199.
        for (int i = 0; i < 5000; ++i) {
            r.notifyData(bytes({1}) + le16(i) + le16(50) + le16(i % 400) + QByteArray(10, '\0'));
            r.notifyArchive(voltageRecord(0x20, 0, i, i, i, date6(26, 1, 1, 0, 0, i % 60)));
        }
        QVERIFY(rec.events.isEmpty()); // decoding announces nothing by itself
        r.vm->UpdateAllData();
        QCOMPARE(rec.events, TickNames + QStringList({"<MeasurementsChanged>", "Progress", "ErrProgress"}));
        // The measurement list keeps the latest 64 values: after 5000 messages its size is 64 and
        // its last entry is the newest value.
        QCOMPARE(r.vm->GetMeasurementsRMSA().size(), 64);
        QCOMPARE(r.vm->GetMeasurementsRMSA().last().Value(), double(4999 % 400));
        QCOMPARE(r.vm->Status(), QString("4999"));
        QVERIFY(r.escapes.isEmpty());
    }

    void noHandlerNoAnnouncementNorMeasurementsEvent()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        // This spy listens to MeasurementsChanged only. As nobody listens to PropertyChanged, the
        // tick leaves out both the names and this signal.
        QSignalSpy measurements(r.vm.get(), &SensorsViewModel::MeasurementsChanged);
        r.vm->UpdateAllData();
        QCOMPARE(measurements.size(), 0);
    }

    void handlerLeavingMidCycleGetsNoMore()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        QStringList seen;
        QSignalSpy measurements(r.vm.get(), &SensorsViewModel::MeasurementsChanged);
        QMetaObject::Connection c;
        // The handler disconnects itself on the third name. The other 63 of the tick must not
        // reach it, and the running emission has to bear a connection that vanishes in its middle.
        c = connect(r.vm.get(), &SensorsViewModel::PropertyChanged, this, [&](const QString &name) {
            seen << name;
            if (name == "RmsB")
                disconnect(c);
        });
        r.vm->UpdateAllData();
        QCOMPARE(seen, (QStringList{"Freq", "RmsA", "RmsB"}));
        QCOMPARE(measurements.size(), 1); // subscribed directly: it still hears its event
    }

    void everyBindableNameIsAProperty()
    {
        Relay r;
        QStringList names = TickNames + TextProperties + OptionalBits;
        names << "Name" << "Id" << "Progress" << "ErrProgress" << "Location" << "Labels" << "ErrLabels"
              << "SeriesCollection" << "SeriesCollectionCurrent" << "SeriesCollectionErr"
              << "SeriesCollectionErrCurrent" << "YFormatter" << "YFormatterCurrent" << "YFormatterErr"
              << "YFormatterErrCurrent" << "ParamRMS_write" << "ThresholdLow_write" << "ThresholdHigh_write"
              << "Hysteresis_write" << "PhasesSequence_write" << "PhasesImbalance_write" << "Deviation_write"
              << "ReleType_write" << "Iprimary_write" << "Isecondary_write" << "LoadCoeff_write"
              << "UI_imbalance_write" << "EvenDistributionCoeff_write" << "Dispatcher";
        // Values are looked up by name at run time, so a misspelt or missing property would
        // otherwise go unnoticed by the compiler. Names that occur in several lists are just
        // checked again.
        for (const QString &name : names)
            QVERIFY2(r.vm->metaObject()->indexOfProperty(name.toLatin1()) >= 0, qPrintable(name));
    }

    void withoutChannelsEverythingIsNotAvailable()
    {
        Relay r;
        for (const QString &name : TextProperties)
            QCOMPARE(r.vm->property(name.toLatin1()).toString(), QString("n/a"));
        // No channel means no value, not false: the property is an invalid QVariant and the getter
        // an empty optional. The two flags for relay type and error archive, in contrast, simply
        // read false.
        for (const QString &name : OptionalBits)
            QVERIFY2(!r.vm->property(name.toLatin1()).isValid(), qPrintable(name));
        QVERIFY(!r.vm->Bit0Checked().has_value());
        QCOMPARE(r.vm->IsMotorController(), false);
        QCOMPARE(r.vm->IsErrArchive(), false);
        QCOMPARE(r.vm->Progress(), 0);
        QCOMPARE(r.vm->ErrProgress(), 0);
        QVERIFY(r.vm->GetMeasurementsA().isEmpty());
        QVERIFY(r.vm->GetMeasurementsRMSC().isEmpty());
        QVERIFY(r.vm->Dispatcher() == nullptr);
    }

    void freshChannelsShowInitialValues()
    {
        Relay r;
        // No notification is sent here, so what is read are the values a channel starts with:
        // versions 1.0 and 1.2, zeros, and a clock at 18 January 2001, midnight.
        QVERIFY(r.startWith({DataId, LocId}));
        QCOMPARE(r.vm->Version(), QString("1.0"));
        QCOMPARE(r.vm->VersionBLE(), QString("1.2"));
        QCOMPARE(r.vm->ParamRMS(), QString("0"));
        QCOMPARE(r.vm->ParamReleType(), QString::fromUtf16(u"\u041f\u0440\u044f\u043c\u043e\u0439"));
        QCOMPARE(r.vm->Bit0Checked(), std::optional<bool>(false));
        // An existing channel without text shows an empty string, which sets it apart from "n/a"
        // for a missing channel.
        QCOMPARE(r.vm->Location(), QString(""));
        QCOMPARE(r.vm->RTC(), QString("1/18/01 12:00:00 AM"));
        QCOMPARE(r.vm->RmsIA(), QString("0.0 A"));
        QCOMPARE(r.vm->RmsA(), QString("0 B"));
    }

    void displayForms_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("expected");
        // Each property gets one row per locale. Only the values with a fraction differ, in their
        // decimal separator.
        for (const QLocale &l : {English, Russian}) {
            const bool comma = l == Russian;
            const QString tag = comma ? "ru " : "en ";
            auto row = [&](const char *property, const QString &en, const QString &ru) {
                QTest::newRow(qPrintable(tag + property)) << l << QString(property) << (comma ? ru : en);
            };
            row("Status", "32769", "32769");
            row("Freq", "50", "50");
            row("RmsA", "230 B", "230 B");
            row("RmsB", "65535 B", "65535 B");
            row("RmsC", "0 B", "0 B");
            row("AmpA", "325 B", "325 B");
            row("AmpC", "1234 B", "1234 B");
            row("RmsIA", "12.3 A", "12,3 A");
            row("RmsIB", "0.5 A", "0,5 A");
            row("RmsIC", "6553.5 A", "6553,5 A");
            row("ShiftAB", "120", "120");
            row("ShiftAC", "240", "240");
            row("ShiftUIA", "11", "11");
            row("ShiftUIC", "13", "13");
            // None of the messages sent below changes this value, so it keeps its initial zero.
            row("Cntr", "0", "0");
            row("LoadCoeff", "12 %", "12 %");
            row("UI_imbalance", "7", "7");
            row("EvenDistributionCoeff", "1234 %", "1234 %");
            // Two numbers joined by a dot, not a decimal fraction: 3 and 14 give "3.14" in Russian
            // too, where a fraction would take a comma.
            row("Version", "3.14", "3.14");
            row("VersionBLE", "2.0", "2.0");
            row("ParamRMS", "1000", "1000");
            row("ParamDeviation", "255", "255");
            row("ParamReleType", QString::fromUtf16(u"\u0420\u0435\u0432\u0435\u0440\u0441\u043d\u044b\u0439"),
                QString::fromUtf16(u"\u0420\u0435\u0432\u0435\u0440\u0441\u043d\u044b\u0439"));
            row("ParamIprimary", "3071", "3071");
            row("ParamIsecondary", "10", "10");
            row("ParamLoadCoeff", "40000", "40000");
            row("ParamTArchive", "65535", "65535");
            row("ParamTNoPhase", "5", "5");
            row("ParamTDeviation", "6", "6");
            row("ParamTEvenDistributionCoeff", "3", "3");
        }
    }
    void displayForms()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, property);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        Relay r;
        QVERIFY(r.startWith({DataId}));
        // After the type byte and the status come the frequency and then RMS value and amplitude
        // phase by phase, each as 16 bits with the low byte first: 230 and 325 for A, 65535 and 0
        // for B, 0 and 1234 for C. The value 65535 shows that they are read as unsigned.
        r.notifyData(bytes({1}) + le16(0x8001) + le16(50) + le16(230) + le16(325) + le16(65535) + le16(0) + le16(0) + le16(1234));
        // Two shifts, three currents in tenths and the clock: 123 shows as 12.3, 5 as 0.5 and
        // 65535 as 6553.5.
        r.notifyData(bytes({8}) + le16(120) + le16(240) + le16(123) + le16(5) + le16(65535) + date6(24, 2, 29, 23, 59, 59));
        r.notifyData(bytes({12}) + le16(11) + le16(12) + le16(13) + le16(5) + le16(12) + le16(7) + le16(1234));
        r.notifyData(bytes({9, 3, 14, 2, 0}));
        // The last two bytes pack both transformer currents. The primary takes the first byte and
        // the low four bits of the second, 0xFF and 0xB giving 0xBFF = 3071; the secondary takes
        // the high four bits, 0xA = 10. Any value but 0 in the byte before them means the second
        // relay type, here 2.
        r.notifyData(bytes({2}) + le16(1000) + le16(1) + le16(2) + le16(3) + le16(4) + le16(5) + bytes({255, 2, 0xFF, 0xAB}));
        r.notifyData(bytes({16}) + le16(40000) + le16(1) + le16(2));
        // Position decides the meaning: the fifth word is the no-phase time and the sixth the
        // deviation time, so ParamTNoPhase reads 5 and ParamTDeviation 6.
        r.notifyData(bytes({6}) + le16(1) + le16(2) + le16(3) + le16(4) + le16(5) + le16(6) + le16(65535));
        r.notifyData(bytes({18}) + le16(1) + le16(2) + le16(3));
        QCOMPARE(r.vm->property(property.toLatin1()).toString(), expected);
    }

    void digitsStayAsciiInEveryRegion_data()
    {
        // Regions whose own digits are not ASCII: numbers read the same as the currents, dates
        // and archive files beside them; separators and minus signs stay regional.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("minusFive");
        // The decimal separator is U+066B while the digits around it stay ASCII. The minus sign
        // comes with its invisible direction mark, U+061C here and U+200E before U+2212 in the
        // Persian row, so the expected texts are spelled as escapes.
        QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt) << QString::fromUtf16(u"12\u066b3 A")
                               << QString::fromUtf16(u"\u061c-5");
        QTest::newRow("fa_IR") << QLocale(QLocale::Persian, QLocale::Iran) << QString::fromUtf16(u"12\u066b3 A")
                               << QString::fromUtf16(u"\u200e\u22125");
    }
    void digitsStayAsciiInEveryRegion()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, current);
        QFETCH(QString, minusFive);
        QLocale::setDefault(locale);
        Relay r;
        QVERIFY(r.startWith({DataId}));
        r.notifyData(bytes({1}) + le16(0x8001) + le16(50) + le16(230) + le16(325) + QByteArray(8, '\0'));
        r.notifyData(bytes({8}) + le16(120) + le16(240) + le16(123) + QByteArray(10, '\0'));
        r.notifyData(bytes({2}) + le16(1000) + QByteArray(14, '\0'));
        r.notifyData(bytes({9, 3, 14, 2, 0}));
        QCOMPARE(r.vm->Status(), QString("32769"));
        QCOMPARE(r.vm->Freq(), QString("50"));
        QCOMPARE(r.vm->RmsA(), QString("230 B"));
        QCOMPARE(r.vm->ShiftAB(), QString("120"));
        QCOMPARE(r.vm->RmsIA(), current);
        QCOMPARE(r.vm->ParamRMS(), QString("1000"));
        QCOMPARE(r.vm->Version(), QString("3.14"));
        // The write buffers are formatted by the view model itself rather than read from a
        // channel, so they are checked as well; a negative value is possible only there.
        r.vm->SetDeviation_write(-5);
        QCOMPARE(r.vm->Deviation_write(), minusFive);
        r.vm->SetParamRMS_write(100000);
        QCOMPARE(r.vm->ParamRMS_write(), QString("100000"));
    }

    void statusBits()
    {
        Relay r;
        QVERIFY(r.startWith({DataId}));
        // 0x8001 has the lowest and the highest of 16 bits set, so a reversed bit order or a lost
        // sign bit would show only in combination with the loop over all bits below.
        r.notifyData(bytes({1}) + le16(0x8001) + QByteArray(14, '\0'));
        // The fourth word holds the error flags: 5 is binary 101, so the first and third flag are
        // set and the second is not.
        r.notifyData(bytes({12}) + le16(0) + le16(0) + le16(0) + le16(0x5) + QByteArray(6, '\0'));
        for (int bit = 0; bit < 16; ++bit) {
            const QVariant value = r.vm->property(QByteArray("Bit") + QByteArray::number(bit) + "Checked");
            QVERIFY(value.isValid());
            QCOMPARE(value.toBool(), bit == 0 || bit == 15);
        }
        QCOMPARE(r.vm->ErrorLoadChecked(), std::optional<bool>(true));
        QCOMPARE(r.vm->ErrorUI_imbalanceChecked(), std::optional<bool>(false));
        QCOMPARE(r.vm->ErrorEvenDistributionChecked(), std::optional<bool>(true));
    }

    void clockDisplay_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QByteArray>("clock");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ru leap day") << Russian << date6(24, 2, 29, 23, 59, 59) << "29.02.2024 23:59:59";
        // The year byte counts from 2000, so 0 is the year 2000.
        QTest::newRow("ru midnight") << Russian << date6(0, 1, 1, 0, 0, 0) << "01.01.2000 00:00:00";
        QTest::newRow("en leap day") << English << date6(24, 2, 29, 23, 59, 59) << "2/29/24 11:59:59 PM";
        QTest::newRow("en morning") << English << date6(26, 12, 19, 9, 5, 7) << "12/19/26 9:05:07 AM";
        QTest::newRow("de") << QLocale(QLocale::German, QLocale::Germany) << date6(26, 12, 19, 9, 5, 7) << "19.12.26 09:05:07";
        // From here on each row breaks one field of the date or time. Such a clock shows as "n/a";
        // it is neither corrected nor carried over into the next day or month.
        QTest::newRow("no 30 February") << Russian << date6(24, 2, 30, 12, 0, 0) << "n/a";
        QTest::newRow("no 29 February 2023") << Russian << date6(23, 2, 29, 12, 0, 0) << "n/a";
        QTest::newRow("month 0") << Russian << date6(24, 0, 1, 0, 0, 0) << "n/a";
        QTest::newRow("month 13") << Russian << date6(24, 13, 1, 0, 0, 0) << "n/a";
        QTest::newRow("day 0") << Russian << date6(24, 1, 0, 0, 0, 0) << "n/a";
        QTest::newRow("hour 24") << Russian << date6(24, 1, 1, 24, 0, 0) << "n/a";
        QTest::newRow("minute 60") << Russian << date6(24, 1, 1, 0, 60, 0) << "n/a";
        QTest::newRow("second 60") << Russian << date6(24, 1, 1, 0, 0, 60) << "n/a";
        QTest::newRow("all 0xFF") << Russian << QByteArray(6, char(0xFF)) << "n/a";
    }
    void clockDisplay()
    {
        QFETCH(QLocale, locale);
        QFETCH(QByteArray, clock);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        Relay r;
        QVERIFY(r.startWith({DataId}));
        // The ten zero bytes stand in front for two shifts and three currents; the clock takes the
        // last six of the 17 bytes.
        r.notifyData(bytes({8}) + QByteArray(10, '\0') + clock);
        QCOMPARE(r.vm->RTC(), expected);
        // A clock message cut short changes nothing: the display keeps the last whole clock.
        r.notifyData(bytes({8}) + QByteArray(10, '\0') + bytes({25, 1, 1}));
        QCOMPARE(r.vm->RTC(), expected);
    }

    void locationShowsTheLastText()
    {
        Relay r;
        QCOMPARE(r.vm->Location(), QString("n/a"));
        QVERIFY(r.startWith({LocId}));
        QCOMPARE(r.vm->Location(), QString(""));
        // The text travels as UTF-8, so Cyrillic letters take two bytes each and must come back
        // whole.
        r.notifyLocation(QString("Подстанция 7").toUtf8());
        QCOMPARE(r.vm->Location(), QString("Подстанция 7"));
    }

    // ---- Buffers ----

    void buffers_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("minusFive");
        QTest::addColumn<QString>("lowest");
        QTest::newRow("en") << English << "-5" << "-2147483648";
        QTest::newRow("ru") << Russian << "-5" << "-2147483648";
        QTest::newRow("de") << QLocale(QLocale::German, QLocale::Germany) << "-5" << "-2147483648";
        // Swedish writes its minus as U+2212.
        QTest::newRow("sv") << QLocale(QLocale::Swedish, QLocale::Sweden) << QString::fromUtf16(u"\u22125")
                            << QString::fromUtf16(u"\u22122147483648");
    }
    void buffers()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, minusFive);
        QFETCH(QString, lowest);
        QLocale::setDefault(locale);
        Relay r;
        // No service is reported in this test: the write buffers belong to the view model and work
        // without a channel. All of them start at zero.
        for (const char *name : {"ParamRMS_write", "ThresholdLow_write", "ThresholdHigh_write", "Hysteresis_write",
                                 "PhasesSequence_write", "PhasesImbalance_write", "Deviation_write", "ReleType_write",
                                 "Iprimary_write", "Isecondary_write", "LoadCoeff_write", "UI_imbalance_write",
                                 "EvenDistributionCoeff_write"})
            QCOMPARE(r.vm->property(name).toString(), QString("0"));
        r.vm->SetDeviation_write(-5);
        QCOMPARE(r.vm->Deviation_write(), minusFive);
        // The lowest 32-bit value has no positive counterpart, so a conversion that first drops
        // the sign would overflow.
        r.vm->SetHysteresis_write(std::numeric_limits<qint32>::min());
        QCOMPARE(r.vm->Hysteresis_write(), lowest);
        r.vm->SetParamRMS_write(100000);
        QCOMPARE(r.vm->ParamRMS_write(), QString("100000")); // no group separator
        r.vm->SetReleType_write(true);
        QCOMPARE(r.vm->ReleType_write(), QString("1"));
        r.vm->SetReleType_write(false);
        QCOMPARE(r.vm->ReleType_write(), QString("0"));
    }

    // ---- Commands ----

    void parametersCountAsReadOnceTheRelayHasSentThem_data()
    {
        QTest::addColumn<bool>("motor");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<bool>("parameters");
        QTest::addColumn<bool>("timeParameters");
        QTest::addColumn<int>("decoded"); // parameter messages taken whole
        // A type byte and 16 bytes of values, 17 in all. The other whole messages are 15, 7 and 7
        // bytes long, and it is this length that decides whether one counts.
        const QByteArray params = bytes({2}) + QByteArray(16, '\x01');
        const QByteArray tparams = bytes({6}) + QByteArray(14, '\x01');
        const QByteArray motorParams = bytes({16}) + QByteArray(6, '\x01');
        const QByteArray motorTParams = bytes({18}) + QByteArray(6, '\x01');
        QTest::newRow("nothing yet") << false << QList<QByteArray>{} << false << false << 0;
        QTest::newRow("plain, parameters") << false << QList<QByteArray>{params} << true << false << 1;
        QTest::newRow("plain, time parameters") << false << QList<QByteArray>{tparams} << false << true << 1;
        // Each message lacks its last byte, so neither is decoded nor counted, and the parameters
        // stay unread.
        QTest::newRow("plain, blocks cut short") << false << QList<QByteArray>{params.left(16), tparams.left(14)} << false << false << 0;
        // A motor controller splits each set over two messages, types 2 and 16 for the parameters
        // and 6 and 18 for the time parameters. Both halves must have arrived before a set counts
        // as read; their order is free, as the last row shows.
        QTest::newRow("motor, first blocks only") << true << QList<QByteArray>{params, tparams} << false << false << 2;
        QTest::newRow("motor, second blocks only") << true << QList<QByteArray>{motorParams, motorTParams} << false << false << 2;
        QTest::newRow("motor, parameters") << true << QList<QByteArray>{params, motorParams} << true << false << 2;
        QTest::newRow("motor, everything") << true << QList<QByteArray>{motorTParams, params, tparams, motorParams} << true << true << 4;
    }
    void parametersCountAsReadOnceTheRelayHasSentThem()
    {
        QFETCH(bool, motor);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(bool, parameters);
        QFETCH(bool, timeParameters);
        QFETCH(int, decoded);
        Relay r;
        // Connected before the start so that the first channel is counted too.
        QSignalSpy ready(r.vm.get(), &SensorsViewModel::LiveChannelReady);
        QVERIFY(!r.vm->HasParameters() && !r.vm->HasTParameters());
        QVERIFY(r.startWith({DataId}));
        QCOMPARE(ready.size(), 1);
        if (motor)
            r.identifyAsMotorController();
        QSignalSpy received(r.vm.get(), &SensorsViewModel::ParametersReceived);
        for (const QByteArray &m : messages)
            r.notifyData(m);
        QCOMPARE(r.vm->HasParameters(), parameters);
        QCOMPARE(r.vm->HasTParameters(), timeParameters);
        // Counts messages decoded whole, also those that complete no set yet: the two first halves
        // sent to a motor controller give 2 signals while both sets still count as unread.
        QCOMPARE(received.size(), decoded);
        // A new channel knows nothing of the relay's values yet.
        r.report(DataId);
        QTRY_COMPARE(ready.size(), 2);
        QVERIFY(!r.vm->HasParameters());
        QVERIFY(!r.vm->HasTParameters());
    }

    void parameterBlocks_data()
    {
        QTest::addColumn<QList<int>>("buffers"); // RMS, low, high, hyst, seq, imbalance, deviation, rele, iprim, isec
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("zeros") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << QByteArray::fromHex("03 00000000000000000000000000000000");
        // 16-bit values go out with the low byte first, so 0x0102 becomes 02 01 and 260, which is
        // 0x0104, becomes 04 01. Deviation and relay type take one byte each.
        QTest::newRow("values") << QList<int>{0x0102, 180, 260, 5, 1, 0x1234, 10, 1, 0, 0}
                                << QByteArray::fromHex("03 0201 b400 0401 0500 0100 3412 0a 01 00 00");
        // Twelve bits of primary and four bits of secondary current share two bytes. For 0xABC and
        // 5 the first byte is BC and the second 5A, with the secondary value in the high half.
        QTest::newRow("packed currents") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0xABC, 5} << QByteArray::fromHex("03 0000000000000000000000000000 bc 5a");
        // Bits beyond the field widths are dropped: 0x1ABC keeps ABC and 0x25 keeps 5, which gives
        // the same bytes as the row before.
        QTest::newRow("currents cut") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0x1ABC, 0x25} << QByteArray::fromHex("03 0000000000000000000000000000 bc 5a");
        // Negative values go out as the low bits of their two's complement: -2 as FE FF in 16
        // bits, -5 as FB in 8 bits.
        QTest::newRow("negative") << QList<int>{-1, -2, 0, 0, 0, 0, -5, 0, 0, 0} << QByteArray::fromHex("03 ffff feff 0000 0000 0000 0000 fb 00 00 00");
        QTest::newRow("too wide") << QList<int>{0x12345, 0, 0, 0, 0, 0, 0x1FF, 0, 0, 0} << QByteArray::fromHex("03 4523 0000 0000 0000 0000 0000 ff 00 00 00");
    }
    void parameterBlocks()
    {
        QFETCH(QList<int>, buffers);
        QFETCH(QByteArray, expected);
        Relay r;
        QVERIFY(r.startWith({DataId}));
        r.vm->SetParamRMS_write(buffers[0]);
        r.vm->SetThresholdLow_write(buffers[1]);
        r.vm->SetThresholdHigh_write(buffers[2]);
        r.vm->SetHysteresis_write(buffers[3]);
        r.vm->SetPhasesSequence_write(buffers[4]);
        r.vm->SetPhasesImbalance_write(buffers[5]);
        r.vm->SetDeviation_write(buffers[6]);
        r.vm->SetReleType_write(buffers[7] != 0);
        r.vm->SetIprimary_write(buffers[8]);
        r.vm->SetIsecondary_write(buffers[9]);
        r.vm->WriteParameters();
        QTRY_COMPARE(r.commandWrites(), QList<QByteArray>{expected});
        // One type byte, six 16-bit values, deviation, relay type and two packed bytes add up to 1
        // + 12 + 2 + 2 = 17.
        QCOMPARE(expected.size(), 17);
    }

    void motorControllerSendsSecondMessages_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("motor");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray params = QByteArray::fromHex("03 0100 0000 0000 0000 0000 0000 00 00 00 00");
        const QByteArray tparams = QByteArray::fromHex("07 0100 0200 0300 0400 0500 0600 0700");
        // The second parameter message of a motor controller, built from the buffers set below:
        // 300 is 0x012C and goes out as 2C 01, and -1 as FF FF.
        const QByteArray motor = QByteArray::fromHex("11 2c01 ffff 0300");
        const QByteArray tmotor = QByteArray::fromHex("13 0800 0900 0a00");
        QTest::newRow("request, relay") << "RequestParameters" << false << QList<QByteArray>{bytes({0x02})};
        QTest::newRow("request, motor") << "RequestParameters" << true << QList<QByteArray>{bytes({0x02}), bytes({0x10})};
        QTest::newRow("t request, relay") << "RequestTParameters" << false << QList<QByteArray>{bytes({0x06})};
        QTest::newRow("t request, motor") << "RequestTParameters" << true << QList<QByteArray>{bytes({0x06}), bytes({0x12})};
        QTest::newRow("write, relay") << "WriteParameters" << false << QList<QByteArray>{params};
        QTest::newRow("write, motor") << "WriteParameters" << true << QList<QByteArray>{params, motor};
        QTest::newRow("t write, relay") << "WriteTParameters" << false << QList<QByteArray>{tparams};
        QTest::newRow("t write, motor") << "WriteTParameters" << true << QList<QByteArray>{tparams, tmotor};
        // The version and identification requests have no second part, so a motor controller gets
        // a single message as well.
        QTest::newRow("version") << "RequestVersion" << true << QList<QByteArray>{bytes({0x09})};
        QTest::newRow("identification") << "RequestIdentificator" << true << QList<QByteArray>{bytes({0x0F})};
    }
    void motorControllerSendsSecondMessages()
    {
        QFETCH(QString, command);
        QFETCH(bool, motor);
        QFETCH(QList<QByteArray>, expected);
        Relay r;
        QVERIFY(r.startWith({DataId}));
        if (motor)
            r.identifyAsMotorController();
        r.vm->SetParamRMS_write(1);
        r.vm->SetLoadCoeff_write(300);
        r.vm->SetUI_imbalance_write(-1);
        r.vm->SetEvenDistributionCoeff_write(3);
        // The buffers hold 1 to 10 in the order of the message fields. Two exchanged fields would
        // therefore show up in the bytes.
        r.vm->SetTThresholdLow_write(1);
        r.vm->SetTThresholdHigh_write(2);
        r.vm->SetTPhasesSequence_write(3);
        r.vm->SetTPhasesImbalance_write(4);
        r.vm->SetTNoPhase_write(5);
        r.vm->SetTDeviation_write(6);
        r.vm->SetTArchive_write(7);
        r.vm->SetTLoadCoeff_write(8);
        r.vm->SetTUI_imbalance_write(9);
        r.vm->SetTEvenDistributionCoeff_write(10);
        QVERIFY(QMetaObject::invokeMethod(r.vm.get(), [&] {
            const QByteArray c = command.toLatin1();
            if (c == "RequestParameters") r.vm->RequestParameters();
            else if (c == "RequestTParameters") r.vm->RequestTParameters();
            else if (c == "WriteParameters") r.vm->WriteParameters();
            else if (c == "WriteTParameters") r.vm->WriteTParameters();
            else if (c == "RequestVersion") r.vm->RequestVersion();
            else if (c == "RequestIdentificator") r.vm->RequestIdentificator();
        }));
        QTRY_COMPARE(r.commandWrites(), expected);
        // The first comparison could succeed just before a surplus message goes out. Waiting a
        // little and comparing again rules that out, above all for the rows in which no second
        // message may follow.
        QTest::qWait(10);
        QCOMPARE(r.commandWrites(), expected);
    }

    void secondMessageReadsStateAfterTheFirstWrite()
    {
        Relay r;
        QVERIFY(r.startWith({DataId}));
        // The slow write leaves time for the changes below: WriteParameters returns while its
        // first message is still on the way.
        r.data->control()->delay = std::chrono::milliseconds(20);
        r.vm->WriteParameters();
        // During the first write: the relay identifies itself and a motor buffer changes.
        r.identifyAsMotorController();
        r.vm->SetLoadCoeff_write(77);
        QTRY_COMPARE(r.commandWrites().size(), 2);
        // The relay type and the buffers are read only after the first write has ended. The change
        // to 77, 0x4D, is therefore sent, and the second message exists only because the
        // identification arrived in between.
        QCOMPARE(r.commandWrites()[1], QByteArray::fromHex("11 4d00 0000 0000"));
    }

    void failedFirstWriteSendsNoSecond()
    {
        Relay r;
        QVERIFY(r.startWith({DataId}));
        r.identifyAsMotorController();
        // Forgets the writes of the set-up, so the count below covers this command alone.
        r.data->control()->clearCalls();
        r.data->control()->failOn(FakeGattOp::Write);
        r.vm->WriteParameters();
        QTRY_COMPARE(r.escapes.size(), 1);
        QTest::qWait(10);
        // The failing attempt with type 0x03 is recorded and reported once. The message 0x11 that
        // would follow for a motor controller is left out, so the relay does not get half a set
        // without the other.
        QCOMPARE(r.data->control()->count(FakeGattOp::Write), 1);
        QCOMPARE(r.data->control()->callsOf(FakeGattOp::Write)[0].bytes.at(0), char(0x03));
    }

    void commandsWithoutChannelSendNothing()
    {
        Relay r;
        // With the archive channel alone, the commands for live data and for the location have
        // nowhere to go. They do nothing and report no error, and they do not end up on the
        // archive service either.
        QVERIFY(r.startWith({ArchId}));
        r.vm->RequestParameters();
        r.vm->WriteParameters();
        r.vm->RequestTParameters();
        r.vm->WriteTParameters();
        r.vm->WriteRTC();
        r.vm->RequestVersion();
        r.vm->RequestIdentificator();
        r.vm->WriteLocation();
        r.vm->RequestLocation();
        QTest::qWait(10);
        QCOMPARE(r.data->control()->count(FakeGattOp::Write), 0);
        QCOMPARE(r.loc->control()->count(FakeGattOp::Write), 0);
        QCOMPARE(r.arch->control()->count(FakeGattOp::Write), 0);
        QVERIFY(r.escapes.isEmpty());
    }

    void clockMessage_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("2026") << QDateTime(QDate(2026, 12, 19), QTime(14, 49, 12)) << QByteArray::fromHex("05 1a 0c 13 0e 31 0c");
        // Only the last two digits of the year fit the message: 2100 is sent as 0, and 1999 in the
        // next row as 0x63 = 99. The other fields go out as plain binary numbers, not as decimal
        // digits.
        QTest::newRow("century") << QDateTime(QDate(2100, 1, 2), QTime(3, 4, 59)) << QByteArray::fromHex("05 00 01 02 03 04 3b");
        QTest::newRow("end of year") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << QByteArray::fromHex("05 63 0c 1f 17 3b 3b");
    }
    void clockMessage()
    {
        QFETCH(QDateTime, now);
        QFETCH(QByteArray, expected);
        QCOMPARE(SensorsViewModel::ClockMessage(now), expected);
    }

    void writeRtcSendsTheLocalClock()
    {
        Relay r;
        QVERIFY(r.startWith({DataId}));
        DateTime::SetClock([] { return *DateTime::FromParts(2100, 2, 28, 23, 59, 58); });
        r.vm->WriteRTC();
        // The clock can be put back at once because the message is built during the call, before
        // its write is waited for.
        DateTime::SetClock(nullptr);
        QTRY_COMPARE(r.commandWrites().size(), 1);
        QCOMPARE(r.commandWrites()[0], QByteArray::fromHex("05 00 02 1c 17 3b 3a"));
    }

    void failedFirstArchiveWriteSendsNoSecond_data()
    {
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("measurements") << false;
        QTest::newRow("errors") << true;
    }
    void failedFirstArchiveWriteSendsNoSecond()
    {
        QFETCH(bool, errorArchive);
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        r.arch->control()->failOn(FakeGattOp::Write);
        if (errorArchive)
            r.vm->StartReadErrArchive();
        else
            r.vm->StartReadArchive();
        QTRY_COMPARE(r.escapes.size(), 1);
        // Longer than the 50 ms between the two commands, so a second command that was wrongly
        // sent would be seen.
        QTest::qWait(80);
        const QList<FakeGattCall> writes = r.arch->control()->callsOf(FakeGattOp::Write);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].bytes, bytes({errorArchive ? 0x83 : 0x73}));
    }

    void locationMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        // The message is limited to 17 bytes, so the last three of the 20 letters are dropped.
        QTest::newRow("20 ASCII") << "ABCDEFGHIJKLMNOPQRST" << QByteArray("ABCDEFGHIJKLMNOPQ");
        // Cyrillic letters take two bytes. Eight fill 16, and the 17th byte is the first half of
        // the ninth letter: the cut goes by bytes and may split a character.
        QTest::newRow("10 Cyrillic") << "АБВГДЕЖЗИЙ" << QString("АБВГДЕЖЗ").toUtf8() + QString("И").toUtf8().left(1);
        QTest::newRow("short") << "Щит" << QString("Щит").toUtf8();
        // An empty text is still written, as a message without bytes.
        QTest::newRow("empty") << "" << QByteArray();
    }
    void locationMessage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        Relay r;
        QVERIFY(r.startWith({LocId}));
        r.vm->SetLocation_write(text);
        r.vm->WriteLocation();
        QTRY_COMPARE(r.loc->control()->count(FakeGattOp::Write), 1);
        QCOMPARE(r.loc->control()->callsOf(FakeGattOp::Write)[0].bytes, expected);
        // Sends nothing even with the location channel in place; the number of writes stays at
        // one.
        r.vm->RequestLocation();
        QTest::qWait(10);
        QCOMPARE(r.loc->control()->count(FakeGattOp::Write), 1);
    }

    // ---- Archive downloads ----

    void archiveStartSendsTwoCommandsFiftyMsApart_data()
    {
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("measurements") << false;
        QTest::newRow("errors") << true;
    }
    void archiveStartSendsTwoCommandsFiftyMsApart()
    {
        QFETCH(bool, errorArchive);
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        ProtoTypeArchiveDevice *archive = r.vm->ArchiveChannel();
        // Fed straight into the channel, so that there is a size of 4 which the start has to
        // clear.
        archive->SetData(bytes({errorArchive ? 0x34 : 0x24}) + le16(4), Identificator());
        if (errorArchive)
            r.vm->StartReadErrArchive();
        else
            r.vm->StartReadArchive();
        // Checked right after the call, without waiting: the reset happens before the first
        // command is sent, so records answering the command cannot be wiped out by it.
        QCOMPARE(archive->ErrSize() + archive->Size(), 0); // the download was reset
        QTRY_COMPARE(r.archiveWrites().size(), 2);
        const QList<FakeGattCall> writes = r.arch->control()->callsOf(FakeGattOp::Write);
        QCOMPARE(writes[0].bytes, bytes({errorArchive ? 0x83 : 0x73}));
        QCOMPARE(writes[1].bytes, bytes({errorArchive ? 0x81 : 0x71}));
        // The pause is a lower limit. A slow machine may make it longer, so no upper bound is
        // checked.
        QVERIFY2(writes[1].atMs - writes[0].atMs >= 50, qPrintable(QString::number(writes[1].atMs - writes[0].atMs)));

        archive->SetData(bytes({errorArchive ? 0x34 : 0x24}) + le16(4), Identificator());
        archive->SetData(voltageRecord(errorArchive ? 0x30 : 0x20, 0, 1, 2, 3, date6(26, 1, 1, 0, 0, 0)), Identificator());
        if (errorArchive)
            r.vm->StopReadErrArchive();
        else
            r.vm->StopReadArchive();
        // Stopping sends one command and, unlike starting, keeps what has arrived: the announced
        // size of 4 and the one record are still there.
        QTRY_COMPARE(r.archiveWrites().size(), 3);
        QCOMPARE(r.archiveWrites()[2], bytes({errorArchive ? 0x82 : 0x72}));
        QCOMPARE(archive->Size() + archive->ErrSize(), 4);
        QCOMPARE(archive->MeasurementsVoltage().size() + archive->ErrMeasurementsVoltage().size(), 1);
    }

    void archiveCommandsWithoutWriteChannelDoNothing()
    {
        Relay r;
        r.arch->control()->failOn(FakeGattOp::WriteCccd); // the set-up ends before the write channel
        QVERIFY(r.start());
        r.report(ArchId);
        QTRY_VERIFY(r.vm->ArchiveChannel());
        ProtoTypeArchiveDevice *archive = r.vm->ArchiveChannel();
        archive->SetData(bytes({0x24}) + le16(9), Identificator());
        r.vm->StartReadArchive();
        r.vm->StartReadErrArchive();
        r.vm->StopReadArchive();
        QTest::qWait(80);
        // A start that cannot send its commands must not reset the download either, so the size
        // set above remains.
        QCOMPARE(archive->Size(), 9);
        QCOMPARE(r.arch->control()->count(FakeGattOp::Write), 0);
    }

    void completionPassRunsInOrder()
    {
        QLocale::setDefault(Russian);
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        Recorder rec;
        rec.attach(r.vm.get());
        bool completeDuringHandOff = false;
        // This slot runs inside the pass. The archive still counts as complete at this point, and
        // the flag is cleared only after the hand-off, so a notification arriving now meets a
        // complete archive that must not start a second pass.
        connect(r.vm.get(), &SensorsViewModel::ArchiveChanged, this, [&] {
            completeDuringHandOff = r.vm->ArchiveChannel()->IsComplete();
            // A notification while the pass hands off must not pass the archive again.
            r.notifyArchive(bytes({0x24}) + le16(2));
        });
        r.vm->StartReadArchive();
        QTRY_COMPARE(r.archiveWrites().size(), 2);
        sendArchive(r);
        QTRY_VERIFY(!r.vm->ArchiveChannel()->IsComplete());
        QVERIFY(completeDuringHandOff);
        QCOMPARE(rec.events.filter("<ArchiveChanged>").size(), 1);
        // The labels are set and announced before the signal, so whoever draws the chart on
        // ArchiveChanged finds them ready.
        QCOMPARE(rec.events.filter(QRegularExpression("Labels|ArchiveChanged")),
                 (QStringList{"Labels", "<ArchiveChanged>"}));

        // Labels: one per voltage record, regional short date and long time.
        const QStringList labels = r.vm->property("Labels").toStringList();
        QCOMPARE(labels, (QStringList{"19.12.2026 14:49:12", "19.12.2026 14:50:12"}));
        QVERIFY(!r.vm->property("ErrLabels").isValid());

        // Charts.
        QCOMPARE(r.vm->SeriesCollection()->at(0)->Values(), (ChartValues{230, 220}));
        QCOMPARE(r.vm->SeriesCollection()->at(2)->Values(), (ChartValues{232, 222}));
        // Currents arrive in tenths: 123 and 10 become 12.3 and 1.0.
        QCOMPARE(r.vm->SeriesCollectionCurrent()->at(0)->Values(), (ChartValues{12.3, 1.0}));
        QCOMPARE(r.vm->SeriesCollectionCurrent()->at(1)->Values(), (ChartValues{0.5, 2.0}));
        QVERIFY(r.vm->SeriesCollectionErr()->at(0)->Values().isEmpty());

        // Saved once, with the first line in front of the header.
        const QString stamp = formatDateTime(r.vm->ArchiveChannel()->Stamp(), u"yyyyMMdd_HHmmss");
        // The file name is made of the device name and the stamp of the download, not of the time
        // of saving.
        QTRY_COMPARE(filesIn(r.shell->localPath()), QStringList{"Relay_" + stamp + ".csv"});
        const QStringList lines = QString::fromUtf8(readFile(r.shell->localPath() + "/Relay_" + stamp + ".csv")).split('\n');
        QVERIFY(lines[0].startsWith("Relay;"));
        QVERIFY(lines[1].startsWith("Date;Time;RMSA;"));
        QCOMPARE(lines.size(), 5); // first line, header, two records, and the empty rest after the last "\n"
        // The first record as a line of the file: the date with a two-digit year, voltages as
        // received, and currents in tenths with the comma of the Russian locale.
        QVERIFY(lines[2].startsWith("19.12.26;14:49:12;230;231;232;12,3;0,5;0,0;50;120;240;1;"));
        QCOMPARE(r.vm->ArchiveChannel()->Archive().size(), 4);
        // The folder picker is asked after the local copy exists, starting in the documents folder
        // and offering only .csv.
        QTRY_COMPARE(r.shell->pickerCalls.size(), 1);
        QCOMPARE(r.shell->pickerCalls[0].startLocation, PickerLocationId::DocumentsLibrary);
        QCOMPARE(r.shell->pickerCalls[0].fileTypeFilter, QStringList{".csv"});
        QVERIFY(r.shell->messages.isEmpty());
        QVERIFY(r.escapes.isEmpty());
    }

    void failedPassIsNotRepeatedByLaterNotifications()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        int fills = 0;
        connect(r.vm.get(), &SensorsViewModel::ArchiveChanged, this, [&] {
            // The exception passes from the slot through the signal into the pass, which ends
            // there: it is reported once, and no file is written because saving comes later.
            if (++fills == 1)
                throw PlatformError("the page could not draw");
        });
        r.vm->StartReadArchive();
        QTRY_COMPARE(r.archiveWrites().size(), 2);
        sendArchive(r);
        QTRY_COMPARE(r.escapes.size(), 1);
        QVERIFY(r.vm->ArchiveChannel()->IsComplete()); // the failed pass leaves its flag set
        // Late notifications, a repeated completion among them, do not pass the archive again.
        r.notifyArchive(bytes({0x24}) + le16(2));
        r.notifyArchive(bytes({0x23}));
        QTest::qWait(30);
        // The completed flag alone would invite another pass on each notification. The archive has
        // been handed over once and stays so until a new download is requested.
        QCOMPARE(fills, 1);
        QCOMPARE(r.vm->ArchiveChannel()->Archive().size(), 4); // one first line, header, two records
        QVERIFY(r.vm->ArchiveChannel()->Archive()[0].startsWith("Relay;"));
        QVERIFY(filesIn(r.shell->localPath()).isEmpty());
        // A new download is passed as usual.
        r.vm->StartReadArchive();
        // Each start makes two writes, so the second download brings the total to 4.
        QTRY_COMPARE(r.archiveWrites().size(), 4);
        sendArchive(r);
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        QCOMPARE(fills, 2);
        QVERIFY(!r.vm->ArchiveChannel()->IsComplete());
    }

    void archiveServiceReportedAgainAfterAFailedPassIsPassed()
    {
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        int fills = 0;
        connect(r.vm.get(), &SensorsViewModel::ArchiveChanged, this, [&] {
            if (++fills == 1)
                throw PlatformError("the page could not draw");
        });
        requestArchive(r);
        sendArchive(r);
        QTRY_COMPARE(r.escapes.size(), 1);
        // Used only to tell when the new channel has taken its place; it must not be dereferenced
        // after the report.
        ProtoTypeArchiveDevice *first = r.vm->ArchiveChannel();
        r.report(ArchId);
        QTRY_VERIFY(r.vm->ArchiveChannel() != first);
        QTRY_COMPARE(r.arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->subscriberCount(), 1);
        // A download on the new channel completes an (empty) archive: it is a new one.
        requestArchive(r);
        r.notifyArchive(bytes({0x23}));
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        // The new channel has its own record of what was passed, so the failure on the old one
        // does not keep its first archive from being charted and saved.
        QCOMPARE(fills, 2);
    }

    void repeatedCompletionDuringHandOffKeepsTheFirstLine_data()
    {
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("measurements") << false;
        QTest::newRow("errors") << true;
    }
    void repeatedCompletionDuringHandOffKeepsTheFirstLine()
    {
        QFETCH(bool, errorArchive);
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        int repeats = 0;
        auto repeat = [&] {
            // The relay sends its completion message once more while the pass hands off.
            if (repeats++ == 0)
                r.notifyArchive(bytes({errorArchive ? 0x33 : 0x23}));
        };
        if (errorArchive)
            connect(r.vm.get(), &SensorsViewModel::ErrArchiveChanged, this, repeat);
        else
            connect(r.vm.get(), &SensorsViewModel::ArchiveChanged, this, repeat);
        requestArchive(r, errorArchive ? 0x30 : 0x20);
        sendArchive(r, errorArchive ? 0x30 : 0x20);
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        QTest::qWait(20);
        QCOMPARE(repeats, 1);
        QCOMPARE(filesIn(r.shell->localPath()).size(), 1);
        const QStringList lines = QString::fromUtf8(readFile(r.shell->localPath() + "/" + filesIn(r.shell->localPath())[0])).split('\n');
        QVERIFY2(lines[0].startsWith(errorArchive ? "Relay;ERRORS;" : "Relay;"), qPrintable(lines[0]));
        QVERIFY(lines[1].startsWith("Date;Time;"));
        // First line, header, two records and the empty rest after the last line break. A second
        // first line from the repeated completion would make it 6.
        QCOMPARE(lines.size(), 5);
    }

    void repeatedCompletionKeepsOneFirstLineAsTheClockMoves_data()
    {
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("measurements") << false;
        QTest::newRow("errors") << true;
    }
    void repeatedCompletionKeepsOneFirstLineAsTheClockMoves()
    {
        QFETCH(bool, errorArchive);
        int second = 0;
        DateTime::SetClock([&second] { return *DateTime::FromParts(2026, 12, 19, 15, 0, second); });
        // The clock function refers to the local variable above, so it has to be removed on every
        // way out of the test, also when a check fails and returns early.
        const auto restoreClock = qScopeGuard([] { DateTime::SetClock(nullptr); });
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        errorArchive ? r.vm->StartReadErrArchive() : r.vm->StartReadArchive();
        QTRY_COMPARE(r.archiveWrites().size(), 2);
        const int base = errorArchive ? 0x30 : 0x20;
        // The other archive of the same relay; its messages arrive on the same characteristic and
        // must not touch the one being handed over.
        const int other = errorArchive ? 0x20 : 0x30;
        int handOffs = 0;
        // Moves the clock by a second before each message, 15:00:01 to 15:00:05. A first line
        // built anew at any of these points would carry another time than the one expected below.
        auto duringHandOff = [&] {
            if (handOffs++ > 0)
                return;
            // A second later the relay repeats its completion, then more of both archives comes.
            ++second;
            r.notifyArchive(bytes({base + 3}));
            ++second;
            r.notifyArchive(bytes({base + 4}) + le16(2));
            ++second;
            r.notifyArchive(voltageRecord(other, 0, 1, 2, 3, date6(26, 12, 19, 14, 51, 0)));
            ++second;
            r.notifyArchive(bytes({other + 4}) + le16(7));
            ++second;
            r.notifyArchive(voltageRecord(base, 0, 4, 5, 6, date6(26, 12, 19, 14, 52, 0)));
        };
        if (errorArchive)
            connect(r.vm.get(), &SensorsViewModel::ErrArchiveChanged, this, duringHandOff);
        else
            connect(r.vm.get(), &SensorsViewModel::ArchiveChanged, this, duringHandOff);
        sendArchive(r, base);
        QTRY_COMPARE(r.shell->pickerCalls.size(), 1);
        QCOMPARE(handOffs, 1);
        QCOMPARE(filesIn(r.shell->localPath()).size(), 1);
        const QStringList lines = QString::fromUtf8(readFile(r.shell->localPath() + "/" + filesIn(r.shell->localPath())[0])).split('\n');
        // Both times in the line are 15:00:00, the time before the clock moved.
        const QString firstLine = QString(errorArchive ? "Relay;ERRORS;" : "Relay;") + "19/12/26 15:00:00;19/12/26 15:00:00;";
        QCOMPARE(lines.value(0), firstLine);
        QVERIFY(lines.value(1).startsWith("Date;Time;"));
        QCOMPARE(lines.filter(QRegularExpression("^Relay;")).size(), 1);
        QCOMPARE(lines.size(), 5);
        // The text kept in the channel is checked as well as the file, since a second first line
        // could be added there after the file was written.
        const QStringList text = errorArchive ? r.vm->ArchiveChannel()->ErrArchive() : r.vm->ArchiveChannel()->Archive();
        QCOMPARE(text.value(0), firstLine);
        QCOMPARE(text.filter(QRegularExpression("^Relay;")).size(), 1);
    }

    void unaskedCompletionsChangeNothing_data()
    {
        QTest::addColumn<bool>("errorArchive");
        QTest::addColumn<bool>("downloadedBefore");
        QTest::newRow("measurements, after a download") << false << true;
        QTest::newRow("errors, after a download") << true << true;
        QTest::newRow("measurements, never asked") << false << false;
        QTest::newRow("errors, never asked") << true << false;
    }
    void unaskedCompletionsChangeNothing()
    {
        QFETCH(bool, errorArchive);
        QFETCH(bool, downloadedBefore);
        const int base = errorArchive ? 0x30 : 0x20;
        Relay r;
        // With a folder chosen, a finished save ends in a message, which the test can wait for
        // before it sends the unasked completions.
        r.shell->answerFolder(r.shell->newPickableDir());
        QVERIFY(r.startWith({DataId, ArchId}));
        if (downloadedBefore) {
            requestArchive(r, base);
            sendArchive(r, base);
            QTRY_COMPARE(r.shell->messages.size(), 1);
        }
        ProtoTypeArchiveDevice *archive = r.vm->ArchiveChannel();
        const QStringList text = errorArchive ? archive->ErrArchive() : archive->Archive();
        const QVariant labels = r.vm->property(errorArchive ? "ErrLabels" : "Labels");
        Recorder rec;
        rec.attach(r.vm.get());
        for (int i = 0; i < 3; ++i) {
            // The warning is required, not just tolerated: Qt Test fails a test when an announced
            // message does not come. It has to be set again for each completion.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("completion for no download under way; ignored"));
            r.notifyArchive(bytes({base + 3}));
        }
        QTest::qWait(50);
        QCOMPARE(filesIn(r.shell->localPath()).size(), downloadedBefore ? 1 : 0);
        QCOMPARE(r.shell->pickerCalls.size(), downloadedBefore ? 1 : 0);
        QCOMPARE(r.shell->messages.size(), downloadedBefore ? 1 : 0);
        // None of the three completions may announce labels or charts, and the text, labels and
        // flag compared below have to equal what was noted before.
        QCOMPARE(rec.events.filter(QRegularExpression("Labels|ArchiveChanged")), QStringList());
        QCOMPARE(errorArchive ? archive->ErrArchive() : archive->Archive(), text);
        QCOMPARE(errorArchive ? archive->IsErrComplete() : archive->IsComplete(), false);
        QCOMPARE(r.vm->property(errorArchive ? "ErrLabels" : "Labels"), labels);
        QVERIFY(r.escapes.isEmpty());
    }

    void failedMeasurementPassLetsTheErrorPassRun()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        // Both downloads have to be requested first, as a completion for one that is not under way
        // is ignored.
        requestArchive(r, 0x20);
        requestArchive(r, 0x30);
        connect(r.vm.get(), &SensorsViewModel::ArchiveChanged, this, [] { throw PlatformError("the page could not draw"); });
        bool errorCharted = false;
        connect(r.vm.get(), &SensorsViewModel::ErrArchiveChanged, this, [&] { errorCharted = true; });
        // SetData decodes without the view model's handler, so the archive is complete but its
        // pass has not run. The next notification then finds both archives complete.
        r.vm->ArchiveChannel()->SetData(bytes({0x23}), Identificator()); // completed, not yet passed
        r.notifyArchive(bytes({0x33}));                                  // both passes in one notification
        QTRY_VERIFY(errorCharted);
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        QVERIFY(filesIn(r.shell->localPath())[0].startsWith("Relay_ERR_"));
        QCOMPARE(r.escapes.size(), 1);
        // The reporter joins the name of the operation and the error text with ": ", so the text
        // before it tells which operation failed.
        QVERIFY2(r.escapes[0].startsWith("completing the archive"), qPrintable(r.escapes[0]));
        QVERIFY(r.vm->ArchiveChannel()->IsComplete()); // the failed pass keeps its flag
        QTRY_VERIFY(!r.vm->ArchiveChannel()->IsErrComplete());
    }

    void linkLossEndsTheDownloadsUnderWay_data()
    {
        QTest::addColumn<bool>("measurements");
        QTest::addColumn<bool>("errors");
        QTest::newRow("measurement archive") << true << false;
        QTest::newRow("error archive") << false << true;
        QTest::newRow("both") << true << true;
        QTest::newRow("none under way") << false << false;
    }
    void linkLossEndsTheDownloadsUnderWay()
    {
        QFETCH(bool, measurements);
        QFETCH(bool, errors);
        Relay r;
        r.shell->answerCancel();
        QVERIFY(r.startWith({DataId, ArchId}));
        QVERIFY(r.le->hasConnectionLostHandler());
        QSignalSpy lost(r.vm.get(), &SensorsViewModel::ArchiveLost);
        QSignalSpy errLost(r.vm.get(), &SensorsViewModel::ErrArchiveLost);
        if (measurements)
            requestArchive(r, 0x20);
        if (errors)
            requestArchive(r, 0x30);
        r.notifyArchive(bytes({0x24}) + le16(2));
        r.notifyArchive(voltageRecord(0x20, 0, 1, 2, 3, date6(26, 12, 19, 14, 0, 0)));
        // The handler runs inside this call, so the signals can be counted right after it. Only an
        // archive whose download is under way is reported as lost.
        r.le->dropLink();
        QCOMPARE(lost.size(), measurements ? 1 : 0);
        QCOMPARE(errLost.size(), errors ? 1 : 0);
        r.le->dropLink(); // a second drop has nothing more to end
        QCOMPARE(lost.size(), measurements ? 1 : 0);
        QCOMPARE(errLost.size(), errors ? 1 : 0);
        // A completion after the loss belongs to no download.
        for (int base : {0x20, 0x30}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("completion for no download under way"));
            r.notifyArchive(bytes({base + 3}));
        }
        QTest::qWait(30);
        QVERIFY(filesIn(r.shell->localPath()).isEmpty());
        QVERIFY(!r.vm->property("Labels").isValid());
        // The next download starts afresh.
        requestArchive(r, 0x20);
        QCOMPARE(r.vm->ArchiveChannel()->MeasurementsVoltage().size(), 0);
        QCOMPARE(r.vm->Progress(), 0);
        sendArchive(r);
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        QCOMPARE(r.vm->Labels()->size(), 2);
        QVERIFY(r.escapes.isEmpty());
        // Disposed, the view model listens no more.
        r.vm->Dispose();
        // The Bluetooth device outlives the view model here, so a handler left behind could be
        // called into a disposed object.
        QVERIFY(!r.le->hasConnectionLostHandler());
    }

    void archiveCompletedAsThePageGoesIsStillSaved()
    {
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        requestArchive(r);
        sendArchive(r); // the pass has queued its chart filling
        r.vm->Dispose();
        // Saving must not depend on the view model once the pass has begun: the file, its first
        // line and the question for a folder all come after the object is gone.
        r.vm.reset();
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        const QStringList lines = QString::fromUtf8(readFile(r.shell->localPath() + "/" + filesIn(r.shell->localPath())[0])).split('\n');
        QVERIFY(lines[0].startsWith("Relay;"));
        QTRY_COMPARE(r.shell->pickerCalls.size(), 1);
        QVERIFY(r.escapes.isEmpty());
    }

    void bothCompletionsInOneNotificationRunMeasurementsFirst()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        Recorder rec;
        rec.attach(r.vm.get());
        bool measurementClearedBeforeErrorPass = false;
        // Runs in the middle of the error pass and looks at the flag of the other archive. It is
        // already cleared, so the measurement pass had ended before this one handed off; the
        // passes do not interleave.
        connect(r.vm.get(), &SensorsViewModel::ErrArchiveChanged, this,
                [&] { measurementClearedBeforeErrorPass = !r.vm->ArchiveChannel()->IsComplete(); });
        requestArchive(r, 0x20);
        requestArchive(r, 0x30);
        r.vm->ArchiveChannel()->SetData(bytes({0x23}), Identificator()); // completed, not yet passed
        r.notifyArchive(bytes({0x33}));
        QTRY_VERIFY(!r.vm->ArchiveChannel()->IsErrComplete());
        QVERIFY(measurementClearedBeforeErrorPass);
        QCOMPARE(rec.events.filter(QRegularExpression("Labels|ArchiveChanged")),
                 (QStringList{"Labels", "<ArchiveChanged>", "ErrLabels", "<ErrArchiveChanged>"}));
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 2);
        const QStringList names = filesIn(r.shell->localPath());
        QVERIFY(names[0].startsWith("Relay_ERR_") || names[1].startsWith("Relay_ERR_"));
    }

    void emptyArchiveIsChartedAndSaved()
    {
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        // The completion follows without waiting for the commands: a download counts as under way
        // from the moment the start returns.
        r.vm->StartReadArchive();
        r.notifyArchive(bytes({0x23}));
        QTRY_VERIFY(r.vm->property("Labels").isValid());
        // The labels exist but are empty, unlike before a download, when the property is invalid.
        // The wait above relies on this difference.
        QCOMPARE(r.vm->property("Labels").toStringList(), QStringList());
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        const QStringList lines = QString::fromUtf8(readFile(r.shell->localPath() + "/" + filesIn(r.shell->localPath())[0])).split('\n');
        // First line, header and the empty rest after the last line break.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1].count(';'), 27); // no live-data channel: all-zero identification, short form
    }

    void motorControllerArchiveHasTheLongForm()
    {
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        r.identifyAsMotorController();
        requestArchive(r);
        sendArchive(r);
        QTRY_COMPARE(filesIn(r.shell->localPath()).size(), 1);
        const QStringList lines = QString::fromUtf8(readFile(r.shell->localPath() + "/" + filesIn(r.shell->localPath())[0])).split('\n');
        // Three more columns than the 27 separators of the short form, in the header and in the
        // records alike.
        QCOMPARE(lines[1].count(';'), 30);
        QCOMPARE(lines[2].count(';'), 30);
    }

    void largestArchiveIsChartedAndSavedWhole()
    {
        // 65535 entries, the most a record count can announce.
        QLocale::setDefault(Russian);
        Relay r;
        QVERIFY(r.startWith({DataId, ArchId}));
        r.vm->StartReadArchive();
        QTRY_COMPARE(r.archiveWrites().size(), 2);
        const int entries = 65535;
        r.notifyArchive(bytes({0x24}) + le16(entries));
        for (int i = 0; i < entries; ++i) {
            // Dates stay valid for all entries: the month runs from 1 to 12 and the day never
            // passes 28. The last entry, i = 65534, falls in month 1 + 11 = 12, on day 1 + 45 % 28
            // = 18, at 1092 % 24 = 12 hours and 14 minutes.
            const QByteArray date = date6(26, 1 + i / 5462, 1 + (i / 1440) % 28, (i / 60) % 24, i % 60, 0);
            r.notifyArchive(voltageRecord(0x20, i, 220 + i % 20, 221, 222, date));
            r.notifyArchive(voltageRecord(0x21, 0, i % 1000, 5, 7, date));
            // This is i = 32767, checked between two records of the same entry: 32768 voltage and
            // current records have arrived, but only 32767 form records.
            if (i == entries / 2)
                QCOMPARE(r.vm->Progress(), 50); // the form list is one short: the shortest list counts
            r.notifyArchive(formRecord(0x22, 50, 120, 240, date));
        }
        QCOMPARE(r.vm->Progress(), 100);
        r.notifyArchive(bytes({0x23}));
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(r.shell->localPath()).size(), 1, 20000);
        QCOMPARE(r.vm->Labels()->size(), entries);
        QCOMPARE(r.vm->Labels()->last(), QString("18.12.2026 12:14:00"));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(r.vm->SeriesCollection()->at(i)->Values().size(), entries);
            QCOMPARE(r.vm->SeriesCollectionCurrent()->at(i)->Values().size(), entries);
        }
        // The current of the last entry is 65534 % 1000 = 534 tenths.
        QCOMPARE(r.vm->SeriesCollectionCurrent()->at(0)->Values().last(), 53.4);
        const QList<QByteArray> lines = readFile(r.shell->localPath() + "/" + filesIn(r.shell->localPath())[0]).split('\n');
        QCOMPARE(lines.size(), entries + 3); // first line, header, the entries, the empty rest
        QVERIFY(lines[entries + 1].startsWith("18.12.26;12:14:00;234;221;222;53,4;0,5;0,7;50;120;240;"));
        QVERIFY(r.escapes.isEmpty());
    }

    void notificationWithoutCompletionOnlyDecodes()
    {
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        Recorder rec;
        rec.attach(r.vm.get());
        r.notifyArchive(bytes({0x24}) + le16(4));
        r.notifyArchive(voltageRecord(0x20, 0, 1, 2, 3, date6(26, 1, 1, 0, 0, 0)));
        QTest::qWait(20);
        // Without a completion the records stay in the channel: no label, chart, file or
        // announcement comes from them before the next tick.
        QVERIFY(rec.events.isEmpty());
        QVERIFY(!r.vm->property("Labels").isValid());
        QVERIFY(filesIn(r.shell->localPath()).isEmpty());
    }

    // ---- Charts ----

    void chartsAtConstruction()
    {
        Relay r;
        for (SeriesCollection *c : {r.vm->SeriesCollection(), r.vm->SeriesCollectionCurrent(), r.vm->SeriesCollectionErr(),
                                    r.vm->SeriesCollectionErrCurrent()}) {
            QVERIFY(c);
            QCOMPARE(c->Count(), 3);
            QCOMPARE(c->at(0)->Title(), PhaseA);
            QCOMPARE(c->at(1)->Title(), PhaseB);
            QCOMPARE(c->at(2)->Title(), PhaseC);
            for (int i = 0; i < 3; ++i)
                QVERIFY(c->at(i)->Values().isEmpty());
        }
        QVERIFY(r.vm->SeriesCollection() != r.vm->SeriesCollectionErr());
        // No labels yet is not the same as an empty list, which is what a completed empty archive
        // gives.
        QVERIFY(!r.vm->Labels().has_value());
        QVERIFY(!r.vm->ErrLabels().has_value());
        // Four letters and a space come first, so index 5 is the phase letter: Cyrillic for A and
        // Latin for B.
        QCOMPARE(PhaseA.at(5).unicode(), 0x0410);
        QCOMPARE(PhaseB.at(5).unicode(), 0x0042);
    }

    void formatters_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("voltage");
        QTest::addColumn<QString>("current");
        // The voltage formatter writes only the decimals a value needs, the current formatter
        // always exactly one, so 230 reads "230" in one and "230.0" in the other.
        QTest::newRow("en whole") << English << 230.0 << QString::fromUtf16(u"230 \u0412") << "230.0 A";
        QTest::newRow("ru whole") << Russian << 230.0 << QString::fromUtf16(u"230 \u0412") << "230,0 A";
        QTest::newRow("en 12") << English << 12.0 << QString::fromUtf16(u"12 \u0412") << "12.0 A";
        // The value 12.25 lies exactly between two tenths. It is rounded up to 12,3, where
        // rounding to the even digit would give 12,2.
        QTest::newRow("ru fraction") << Russian << 12.25 << QString::fromUtf16(u"12,25 \u0412") << "12,3 A";
        QTest::newRow("en fraction") << English << 0.5 << QString::fromUtf16(u"0.5 \u0412") << "0.5 A";
    }
    void formatters()
    {
        QFETCH(QLocale, locale);
        QFETCH(double, value);
        QFETCH(QString, voltage);
        QFETCH(QString, current);
        QLocale::setDefault(locale);
        Relay r;
        QCOMPARE(r.vm->YFormatter()(value), voltage);
        QCOMPARE(r.vm->YFormatterErr()(value), voltage);
        QCOMPARE(r.vm->YFormatterCurrent()(value), current);
        QCOMPARE(r.vm->YFormatterErrCurrent()(value), current);
        // The formatter also has to survive the way through QVariant, which is how it is read by
        // name.
        const auto fromProperty = r.vm->property("YFormatter").value<LabelFormatter>();
        QCOMPARE(fromProperty(value), voltage);
    }

    void labelsAreWritable_data()
    {
        QTest::addColumn<QString>("property");
        QTest::newRow("measurements") << "Labels";
        QTest::newRow("errors") << "ErrLabels";
    }
    void labelsAreWritable()
    {
        QFETCH(QString, property);
        // Built without a device record: the labels are plain state of the view model and need
        // neither a relay nor a channel.
        SensorsViewModel vm(nullptr);
        const QStringList labels{"19.12.2026 14:49:12", "19.12.2026 14:50:12"};
        QVERIFY(vm.setProperty(qPrintable(property), labels));
        QCOMPARE(vm.property(qPrintable(property)).toStringList(), labels);
        QCOMPARE(property == "Labels" ? vm.Labels() : vm.ErrLabels(), std::optional<QStringList>(labels));
        QVERIFY(vm.setProperty(qPrintable(property), QVariant())); // back to none
        QVERIFY(!vm.property(qPrintable(property)).isValid());
        QVERIFY(vm.setProperty(qPrintable(property), QStringList()));
        QCOMPARE(vm.property(qPrintable(property)).toStringList(), QStringList());
        QVERIFY(vm.property(qPrintable(property)).isValid()); // empty is not none
    }

    void measurementListsAreProperties()
    {
        Relay r;
        const QStringList names{"GetMeasurementsA", "GetMeasurementsB", "GetMeasurementsC",
                                "GetMeasurementsRMSA", "GetMeasurementsRMSB", "GetMeasurementsRMSC"};
        for (const QString &name : names) {
            const QMetaProperty meta = r.vm->metaObject()->property(r.vm->metaObject()->indexOfProperty(qPrintable(name)));
            QVERIFY2(meta.isValid() && meta.isReadable() && !meta.isWritable(), qPrintable(name));
            // Before a channel exists the lists are empty but of the right type, so they can be
            // read at any time.
            QCOMPARE(r.vm->property(qPrintable(name)).value<QList<Measurement>>(), QList<Measurement>());
        }
        QVERIFY(r.startWith({DataId}));
        // The three currents all differ, as do the three voltages in the next message, so a
        // property wired to the wrong phase would show.
        r.notifyData(bytes({8}) + le16(0) + le16(0) + le16(51) + le16(49) + le16(50) + QByteArray(6, '\0'));
        // Amplitudes are zero between the RMS values 231, 229 and 230, which tells the two kinds
        // of values apart.
        r.notifyData(bytes({1}) + le16(0) + le16(500) + le16(231) + le16(0) + le16(229) + le16(0) + le16(230) + le16(0));
        const ProtoTypeDevice *live = r.vm->LiveChannel();
        const QList<QList<Measurement>> own{live->MeasurementsA(), live->MeasurementsB(), live->MeasurementsC(),
                                            live->MeasurementsRMSA(), live->MeasurementsRMSB(), live->MeasurementsRMSC()};
        for (int i = 0; i < names.size(); ++i) {
            const QList<Measurement> read = r.vm->property(qPrintable(names[i])).value<QList<Measurement>>();
            QCOMPARE(read.size(), 1);
            QCOMPARE(read.first().Value(), own[i].first().Value());
        }
        QCOMPARE(r.vm->property("GetMeasurementsA").value<QList<Measurement>>().first().Value(), 5.1);
        QCOMPARE(r.vm->property("GetMeasurementsRMSC").value<QList<Measurement>>().first().Value(), 230.0);
    }

    void fillingKeepsSeriesAndLeavesTheOtherArchive()
    {
        Relay r;
        QVERIFY(r.startWith({ArchId}));
        SeriesCollection *collection = r.vm->SeriesCollection();
        LineSeries *first = collection->at(0);
        // Watches a series of the measurement archive. It must stay silent while the error archive
        // is filled, and change once, not once per point, when its own two values come.
        QSignalSpy valuesChanged(first, &LineSeries::ValuesChanged);
        requestArchive(r, 0x30);
        sendArchive(r, 0x30);
        QTRY_COMPARE(r.vm->SeriesCollectionErr()->at(0)->Values(), (ChartValues{230, 220}));
        QVERIFY(r.vm->SeriesCollection()->at(0)->Values().isEmpty());
        QCOMPARE(valuesChanged.size(), 0);
        requestArchive(r, 0x20);
        sendArchive(r, 0x20);
        QTRY_COMPARE(first->Values(), (ChartValues{230, 220}));
        // Filling replaces the values and keeps the objects, so a page that holds the collection
        // or one of its series needs no new binding.
        QCOMPARE(r.vm->SeriesCollection(), collection);
        QCOMPARE(collection->at(0), first);
        QCOMPARE(valuesChanged.size(), 1);
    }

    // ---- Saving ----

    void qtShellIsTheDefault()
    {
        // Starts from no backend, so that constructing a view model has to install the default
        // one.
        setShellBackend(nullptr);
        {
            SensorsViewModel vm(nullptr);
            QVERIFY(dynamic_cast<QtShellBackend *>(&shellBackend()));
        }
        // An installed backend is kept.
        auto fake = installFakeShell();
        SensorsViewModel vm(nullptr);
        QCOMPARE(&shellBackend(), static_cast<ShellBackend *>(fake.get()));
        // Takes the fake out again, as the backend is shared by the whole process.
        setShellBackend(nullptr);
    }

    void savingIntoAChosenFolder()
    {
        // Both downloads start in the same second: the second file's name is taken.
        DateTime::SetClock([] { return *DateTime::FromParts(2026, 12, 19, 15, 0, 0); });
        const auto restoreClock = qScopeGuard([] { DateTime::SetClock(nullptr); });
        Relay r;
        const QString chosen = r.shell->newPickableDir();
        // Each call queues the answer to one folder question, and two files are going to be saved.
        r.shell->answerFolder(chosen);
        r.shell->answerFolder(chosen);
        QVERIFY(r.startWith({ArchId}));
        r.vm->StartReadArchive();
        sendArchive(r);
        QTRY_COMPARE(r.shell->messages.size(), 1);
        const QString name = filesIn(r.shell->localPath()).value(0);
        // The message is sent after the copy is finished, so once it is there both folders can be
        // compared.
        QCOMPARE(r.shell->messages[0], name + Saved);
        QCOMPARE(filesIn(chosen), QStringList{name});
        QCOMPARE(readFile(chosen + "/" + name), readFile(r.shell->localPath() + "/" + name));

        // A repeated completion nobody asked for makes no file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("completion for no download under way"));
        r.notifyArchive(bytes({0x23}));
        QTest::qWait(30);
        QCOMPARE(r.shell->messages.size(), 1);
        QCOMPARE(r.shell->pickerCalls.size(), 1);
        QCOMPARE(filesIn(r.shell->localPath()).size(), 1);

        // A second download completing under the same name: a second file, and the message names it.
        requestArchive(r);
        sendArchive(r);
        QTRY_COMPARE(r.shell->messages.size(), 2);
        QString second = name;
        // A name already taken gets " (2)" before the extension. The new name sorts first in the
        // list below, since a space comes before a dot.
        second.replace(".csv", " (2).csv");
        QCOMPARE(r.shell->messages[1], second + Saved);
        QCOMPARE(filesIn(chosen), (QStringList{second, name}));
        QCOMPARE(filesIn(r.shell->localPath()).size(), 2);
        QCOMPARE(Saved.size(), 17);
        QVERIFY(r.escapes.isEmpty());
    }

    void hostileDeviceNamesStayInTheirFolders_data()
    {
        QTest::addColumn<QString>("deviceName");
        QTest::newRow("parent") << "../x";
        QTest::newRow("deeper parent") << "../../..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("backslash") << "..\\..\\x";
        QTest::newRow("nul") << QString("a") + QChar(0) + "b";
        QTest::newRow("only dots") << "...";
        QTest::newRow("dot") << ".";
        QTest::newRow("empty") << "";
        // The letter takes two bytes in UTF-8, so the name has 800 bytes, well over the 255
        // checked below, although it has only 400 characters.
        QTest::newRow("very long") << QString(400, QChar(0x0416));
        QTest::newRow("long with slashes") << QString(200, u'/') + QString(200, u'.');
    }
    void hostileDeviceNamesStayInTheirFolders()
    {
        QFETCH(QString, deviceName);
        Relay r(0xA1B2C3D4E5F6ULL, deviceName);
        const QString root = r.shell->newPickableDir();
        // Both folders lie side by side under one root. A name such as "../x" that was taken as a
        // path would leave a file in the root, where the listing below would find it.
        QVERIFY(QDir(root).mkpath("local") && QDir(root).mkpath("chosen"));
        r.shell->setLocalFolder(std::make_shared<FileSystemFolder>(root + "/local"));
        r.shell->answerFolder(root + "/chosen");
        QVERIFY(r.startWith({ArchId}));
        // The device name itself is kept unchanged for display; only the file name is adapted.
        QCOMPARE(r.vm->Name, deviceName);
        r.vm->StartReadArchive();
        QTRY_COMPARE(r.archiveWrites().size(), 2);
        sendArchive(r);
        QTRY_COMPARE(r.shell->messages.size(), 1);
        // Exactly one file in each folder, nothing anywhere else, and both hold the archive.
        const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QCOMPARE(QDir(root).entryList(everything, QDir::Name), (QStringList{"chosen", "local"}));
        const QStringList local = QDir(root + "/local").entryList(everything);
        const QStringList chosen = QDir(root + "/chosen").entryList(everything);
        QCOMPARE(local.size(), 1);
        QCOMPARE(chosen, local);
        // The message names the file as it was made, shortened or made safe.
        QCOMPARE(r.shell->messages[0], chosen[0] + Saved);
        QVERIFY(QFileInfo(root + "/local/" + local[0]).isFile());
        QVERIFY(local[0].endsWith(".csv"));
        QVERIFY(local[0].toUtf8().size() <= 255);
        const QByteArray content = readFile(root + "/local/" + local[0]);
        QCOMPARE(readFile(root + "/chosen/" + chosen[0]), content);
        QVERIFY(content.split('\n').value(1).startsWith("Date;Time;"));
        QVERIFY(r.escapes.isEmpty());
    }

    void cancelledPickerLeavesTheLocalCopy()
    {
        Relay r;
        r.shell->answerCancel();
        QVERIFY(r.startWith({ArchId}));
        requestArchive(r);
        sendArchive(r);
        QTRY_COMPARE(r.shell->pickerCalls.size(), 1);
        // Gives a message or an error the time to appear after the question was answered; neither
        // may come, as cancelling is a choice and not a failure.
        QTest::qWait(20);
        QCOMPARE(filesIn(r.shell->localPath()).size(), 1);
        QVERIFY(r.shell->messages.isEmpty());
        QVERIFY(r.escapes.isEmpty());
    }

    void refusingFolderIsDroppedQuietly_data()
    {
        QTest::addColumn<int>("refuse");
        QTest::newRow("create") << int(RefusingFolder::Refuse::Create);
        QTest::newRow("write") << int(RefusingFolder::Refuse::Write);
    }
    void refusingFolderIsDroppedQuietly()
    {
        QFETCH(int, refuse);
        Relay r;
        // A folder that the user can choose but that refuses either to create the file or to write
        // into it.
        auto folder = std::make_shared<RefusingFolder>(r.shell->newPickableDir(), RefusingFolder::Refuse(refuse));
        r.shell->answerFolder(folder);
        QVERIFY(r.startWith({ArchId}));
        requestArchive(r);
        sendArchive(r);
        QTRY_COMPARE(folder->createCalls, 1);
        QTest::qWait(20);
        QVERIFY(r.shell->messages.isEmpty());
        QVERIFY(r.escapes.isEmpty());
        // The local copy was finished before the folder was asked for, so the refusal costs only
        // the second copy.
        QCOMPARE(filesIn(r.shell->localPath()).size(), 1);
        QCOMPARE(filesIn(folder->Path()), QStringList()); // no empty file posing as the archive
    }

    void failedLocalCopyIsShownToTheUser_data()
    {
        QTest::addColumn<int>("refuse");
        QTest::addColumn<QString>("reason");
        QTest::newRow("create") << int(RefusingFolder::Refuse::Create) << "Permission denied";
        QTest::newRow("write") << int(RefusingFolder::Refuse::Write) << "No space left on device";
    }
    void failedLocalCopyIsShownToTheUser()
    {
        QFETCH(int, refuse);
        QFETCH(QString, reason);
        Relay r;
        auto local = std::make_shared<RefusingFolder>(r.shell->localPath(), RefusingFolder::Refuse(refuse));
        r.shell->setLocalFolder(local);
        // This answer stays unused: the folder is asked for only after the local copy has
        // succeeded.
        r.shell->answerFolder(r.shell->newPickableDir());
        QVERIFY(r.startWith({ArchId}));
        r.vm->StartReadArchive();
        sendArchive(r);
        QTRY_COMPARE(r.shell->messages.size(), 1);
        const QString name = r.vm->ArchiveChannel()->ArchiveName("Relay");
        // The message joins the file name and the system's reason with a colon. Unlike a refused
        // copy in the chosen folder, a missing local copy is not passed over, because then no copy
        // exists at all.
        QCOMPARE(r.shell->messages[0], QString::fromUtf16(u"\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c "
                                                          u"\u0441\u043e\u0445\u0440\u0430\u043d\u0438\u0442\u044c ")
                                           + name + ": " + reason);
        QTest::qWait(20);
        QVERIFY(r.shell->pickerCalls.isEmpty());
        QCOMPARE(filesIn(r.shell->localPath()), QStringList());
        QVERIFY(!r.vm->ArchiveChannel()->IsComplete()); // the pass itself ended normally
    }

    void pageLeftDuringSavingStillSavesTheChosenCopy()
    {
        Relay r;
        const QString chosen = r.shell->newPickableDir();
        r.shell->answerFolder(chosen);
        QVERIFY(r.startWith({ArchId}));
        requestArchive(r);
        sendArchive(r);
        QTRY_COMPARE(r.shell->pickerCalls.size(), 1);
        // The folder has been asked for, but its copy need not be written yet. The rest of the
        // saving must run without the view model.
        r.vm->Dispose();
        r.vm.reset();
        QTRY_COMPARE(filesIn(chosen).size(), 1);
        QVERIFY(r.escapes.isEmpty());
    }
};

// Creates the application whose event loop the timers, the coroutines and the waiting macros of
// these tests run on.
QTEST_MAIN(TestSensorsViewModel)
#include "tst_sensors_view_model.moc"
