// The real view model on the BlueZ backend, which reaches the simulated relay through the system
// bus (DBUS_SYSTEM_BUS_ADDRESS names the private bus): channels, live values, commands, archives.

#include "SimFixture.h"
#include "fakes/FakeShell.h"

#include "platform/BluetoothBackend.h"
#include "platform/FireAndForget.h"
#include "platform/bluez/BluezBackend.h"
#include "platform/bluez/BluezIds.h"
#include "sensor_link/SensorLink.h"
#include "view_model/SensorsViewModel.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QtTest>

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Platform;

namespace {

// Both addresses are in upper case because records is keyed by the upper-cased end of each device
// identifier; a lower-case spelling here would find no record.
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");

// Reads the file as UTF-8 and drops one empty string at the end, the one a closing newline leaves:
// "a\nb\n" gives a and b, while "a\n\n" still gives a and an empty line. A file that cannot be
// opened gives a single line naming its path, so the comparison that fails shows which file it
// was.
QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open %1>").arg(path)};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// One simulated bus, one backend and one set of device records serve the whole run, while each
// test opens its own view model and cleanup takes it down. What a test changes on a relay
// therefore stays there for the tests after it, unless that test sets it back.
class TestBluezViewModel : public QObject
{
    Q_OBJECT

    Quenvale::SimTest::SimBus sim;
    std::shared_ptr<Bluez::BluezBackend> backend;
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    // Filled by the watcher in initTestCase and only read afterwards; the key is the upper-case
    // address.
    QMap<QString, DeviceInformationPtr> records;
    std::unique_ptr<SensorsViewModel> vm;
    // Counts MeasurementsChanged since the last open, which gives tests a clock in display updates
    // instead of milliseconds.
    int ticks = 0;
    // Property names in the order they were announced. Tests clear it midway when only later
    // announcements should count.
    QStringList announced;
    // Errors that reached the escape reporter. Nothing empties the list, so an entry fails the
    // cleanup of its own test and of those that follow.
    QStringList escapes;

    // Brings a view model up in three waits of up to 20 seconds each: channels, notifications,
    // first writes. It returns false on a timeout because the QVERIFY macros contain a plain
    // return and do not compile in a function with a result; callers wrap the call in QVERIFY
    // instead.
    bool open(const QString &address)
    {
        vm = std::make_unique<SensorsViewModel>(records.value(address));
        ticks = 0;
        announced.clear();
        // Both connections are made before StartReceivingData, so that announcements made during
        // opening are caught too; openingBuildsThreeChannels looks for Name and Id among them.
        connect(vm.get(), &SensorsViewModel::MeasurementsChanged, this, [this] { ++ticks; });
        connect(vm.get(), &SensorsViewModel::PropertyChanged, this, [this](const QString &name) { announced << name; });
        // The relay outlives the view models, so writes from earlier tests are already in its
        // count. Taking the count first makes the last wait relative: with 7 writes before, it
        // ends at 9.
        const qulonglong writesBefore = sim.deviceState(address).value(QStringLiteral("writes")).toULongLong();
        vm->StartReceivingData();
        if (!QTest::qWaitFor([&] { return vm->LiveChannel() && vm->ArchiveChannel() && vm->LocationChannel(); }, 20000))
            return false;
        // The write channels come once notifications are on; the relay says when they are.
        if (!QTest::qWaitFor(
                [&] {
                    const auto state = sim.deviceState(address);
                    return state.value(QStringLiteral("notifyingData")).toBool()
                        && state.value(QStringLiteral("notifyingArchive")).toBool()
                        && state.value(QStringLiteral("notifyingLocation")).toBool();
                },
                20000))
            return false;
        // The live write channel is there once the view model has asked for the version and the
        // identification through it; the other two follow their notifications the same way.
        if (!QTest::qWaitFor(
                [&] { return sim.deviceState(address).value(QStringLiteral("writes")).toULongLong() >= writesBefore + 2; },
                20000))
            return false;
        // None of the conditions above covers the write channels of the archive and the location,
        // so a fixed pause gives them time to appear.
        QTest::qWait(200);
        return true;
    }

private Q_SLOTS:
    // The order matters: the escape reporter is in place before anything asynchronous starts, and
    // the bus runs and its address is exported before the backend is made, since the backend would
    // otherwise look for the machine's own system bus.
    void initTestCase()
    {
        // Fixes the number format whatever the machine's settings are; cleanup puts the same
        // locale back after a test has changed it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setEscapeReporter([this](const QString &what, const QString &error) { escapes << what + ": " + error; });
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        sim.exportAddress();
        backend = std::make_shared<Bluez::BluezBackend>(); // the system bus, as the application uses it
        setBluetoothBackend(backend);
        shell = Fakes::installFakeShell();

        auto watcher = DeviceInformation::CreateWatcher(
            QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")"),
            {QStringLiteral("System.Devices.Aep.DeviceAddress"), QStringLiteral("System.Devices.Aep.IsConnected"),
             QStringLiteral("System.Devices.Aep.Bluetooth.Le.IsConnectable")},
            DeviceInformationKind::AssociationEndpoint);
        // Connected before Start, so that no device reported early is missed.
        connect(watcher.get(), &DeviceWatcher::Added, this, [this](DeviceWatcher *, DeviceInformationPtr info) {
            // Takes the text after the last hyphen of the identifier. The address itself is
            // written with colons, so it stays whole.
            records.insert(info->Id().section(QLatin1Char('-'), -1).toUpper(), info);
        });
        watcher->Start();
        // Every test depends on these two records. If one does not turn up, initTestCase fails and
        // Qt Test runs none of the test functions.
        QTRY_VERIFY_WITH_TIMEOUT(records.contains(kMotor) && records.contains(kPlain), 20000);
        watcher->Stop();
    }

    // Qt Test calls this after each test function and each data row, failed ones included, so it
    // must cope with a view model that was never made or only half opened.
    void cleanup()
    {
        if (vm) {
            // Dispose comes first, then the event loop turns for 100 ms while the object still
            // exists, so that work set off by closing can finish before the view model is
            // destroyed.
            vm->Dispose();
            QTest::qWait(100);
            vm.reset();
        }
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Checked last, so that errors raised while the view model closes are counted as well.
        QVERIFY2(escapes.isEmpty(), qPrintable(escapes.join(QLatin1Char('\n'))));
    }

    // The backend is held twice, by the installed pointer and by the member. Both are let go
    // before the simulated bus stops, and the reporter, which captures this object, is replaced by
    // an empty one.
    void cleanupTestCase()
    {
        setBluetoothBackend(nullptr);
        backend.reset();
        setEscapeReporter({});
        sim.stop();
    }

    void openingBuildsThreeChannels_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("motor controller") << kMotor << "QV-Relay-M 0417";
        QTest::newRow("plain relay") << kPlain << "QV-Relay 0932";
    }
    // Compares the view model with the device record it was made from, then looks at the
    // notifications from both ends: the live channel's own view and the flags the relay reports.
    void openingBuildsThreeChannels()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QVERIFY(open(address));
        QCOMPARE(vm->Name, name);
        QCOMPARE(vm->Id, records.value(address)->Id());
        QVERIFY(announced.contains(QStringLiteral("Name")) && announced.contains(QStringLiteral("Id")));
        QTRY_VERIFY_WITH_TIMEOUT(vm->LiveChannel()->IsNotificationSupported(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(sim.deviceState(address).value(QStringLiteral("notifyingData")).toBool()
                                     && sim.deviceState(address).value(QStringLiteral("notifyingArchive")).toBool()
                                     && sim.deviceState(address).value(QStringLiteral("notifyingLocation")).toBool(),
                                 20000);
    }

    // The two locales write decimals differently, with a point in en_US and a comma in ru_RU, so a
    // value formatted without regard to the locale fails to parse in one of the rows.
    void liveValuesWithinTwoTicks_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia);
    }
    void liveValuesWithinTwoTicks()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        QVERIFY(open(kMotor));
        // Holds the tick count at the first live message whose first byte is 1; -1 means none has
        // come yet. Later messages leave it alone.
        int arrivedAtTick = -1;
        connect(vm->LiveChannel(), &SensorBase::DataReceived, this, [&](SensorBase *, const DataReceivedEventArgs &e) {
            if (arrivedAtTick < 0 && !e.Data().isEmpty() && e.Data().at(0) == 1)
                arrivedAtTick = ticks;
        });
        QTRY_VERIFY_WITH_TIMEOUT(arrivedAtTick >= 0, 20000);
        // Cleared once the message has arrived, so RmsA has to be announced during the ticks that
        // follow and not merely while opening.
        announced.clear();
        // If the message came at tick 4, the checks run from tick 6 on, when the value must
        // already be on display.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= arrivedAtTick + 2, 20000);
        QVERIFY(announced.contains(QStringLiteral("RmsA")));
        // A number in the locale's form, then its unit.
        bool ok = false;
        // Cuts the text at its first space to drop the unit, then parses the rest in the row's
        // locale: "230,5" reads as 230.5 in ru_RU. A placeholder text leaves ok false and fails
        // the check.
        const double rms = locale.toDouble(vm->RmsA().section(QLatin1Char(' '), 0, 0), &ok);
        QVERIFY2(ok && rms > 200 && rms < 260, qPrintable(vm->RmsA()));
        const double freq = locale.toDouble(vm->Freq().section(QLatin1Char(' '), 0, 0), &ok);
        QVERIFY2(ok && freq > 45 && freq < 55, qPrintable(vm->Freq()));
        QVERIFY(vm->GetMeasurementsRMSA().size() >= 1);
    }

    // Sends settings to the relay, compares the bytes it holds, then asks for them back and
    // compares the decoded fields. A mistake in encoding and one in decoding therefore show at
    // different steps, even if the two would cancel out.
    void parametersWriteThenRead()
    {
        QVERIFY(open(kMotor));
        vm->SetParamRMS_write(1);
        vm->SetThresholdLow_write(176);
        vm->SetThresholdHigh_write(253);
        vm->SetHysteresis_write(5);
        vm->SetPhasesSequence_write(1);
        vm->SetPhasesImbalance_write(22);
        vm->SetDeviation_write(7);
        vm->SetReleType_write(true);
        vm->SetIprimary_write(150);
        vm->SetIsecondary_write(5);
        vm->SetLoadCoeff_write(90);
        vm->SetUI_imbalance_write(14);
        vm->SetEvenDistributionCoeff_write(33);
        vm->WriteParameters();
        // The first byte of the message is not part of what the relay stores, so mid(1) leaves it
        // out of the comparison. One WriteParameters call has to deliver both this block and the
        // motor block below.
        QTRY_COMPARE_WITH_TIMEOUT(sim.deviceState(kMotor).value(QStringLiteral("params")).toByteArray(),
                                  vm->ParametersMessage().mid(1), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.deviceState(kMotor).value(QStringLiteral("motorParams")).toByteArray(),
                                  vm->MotorParametersMessage().mid(1), 20000);

        vm->RequestParameters();
        ProtoTypeDevice *live = vm->LiveChannel();
        // The answer arrives asynchronously, so these two fields are polled for; once both have
        // their values, the remaining fields are expected to be there and are compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(live->ParamThresholdLow(), quint16(176), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(live->ParamLoadCoeff(), quint16(90), 20000);
        QCOMPARE(live->ParamRMS(), quint16(1));
        QCOMPARE(live->ParamThresholdHigh(), quint16(253));
        QCOMPARE(live->ParamHysteresis(), quint16(5));
        QCOMPARE(live->ParamPhasesImbalance(), quint16(22));
        QCOMPARE(live->ParamDeviation(), quint16(7));
        // The flag was set as true and comes back as the number 1.
        QCOMPARE(live->ParamReleType(), quint16(1));
        QCOMPARE(live->ParamIprimary(), quint16(150));
        QCOMPARE(live->ParamIsecondary(), quint16(5));
        QCOMPARE(live->ParamUI_imbalance(), quint16(14));
        QCOMPARE(live->ParamEvenDistributionCoeff(), quint16(33));
        // Clears the names gathered so far, so that the announcement waited for is one made after
        // the values came in; only then is the display text compared with its placeholder.
        announced.clear();
        QTRY_VERIFY_WITH_TIMEOUT(announced.contains(QStringLiteral("ParamThresholdLow")), 20000);
        QVERIFY(vm->ParamThresholdLow() != QStringLiteral("n/a"));

        vm->SetTThresholdLow_write(3);
        vm->SetTThresholdHigh_write(4);
        vm->SetTPhasesSequence_write(2);
        vm->SetTPhasesImbalance_write(6);
        vm->SetTNoPhase_write(1);
        vm->SetTDeviation_write(8);
        // 600 does not fit in one byte (2 × 256 + 88), so a field cut to eight bits would come
        // back as 88.
        vm->SetTArchive_write(600);
        vm->SetTLoadCoeff_write(11);
        vm->SetTUI_imbalance_write(12);
        vm->SetTEvenDistributionCoeff_write(13);
        vm->WriteTParameters();
        QTRY_COMPARE_WITH_TIMEOUT(sim.deviceState(kMotor).value(QStringLiteral("tparams")).toByteArray(),
                                  vm->TParametersMessage().mid(1), 20000);
        vm->RequestTParameters();
        QTRY_COMPARE_WITH_TIMEOUT(live->ParamTArchive(), quint16(600), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(live->ParamTEvenDistributionCoeff(), quint16(13), 20000);
        QCOMPARE(live->ParamTThresholdLow(), quint16(3));
        QCOMPARE(live->ParamTDeviation(), quint16(8));
        QCOMPARE(live->ParamTLoadCoeff(), quint16(11));
    }

    void clockWrite()
    {
        QVERIFY(open(kMotor));
        const QDateTime before = QDateTime::currentDateTime();
        vm->WriteRTC();
        // Waits until the relay's latest write begins with the byte 5, the clock command, so the
        // clock read below is the one just sent.
        QTRY_VERIFY_WITH_TIMEOUT(sim.deviceState(kMotor).value(QStringLiteral("lastWrite")).toByteArray().startsWith('\x05'),
                                 20000);
        const QDateTime after = QDateTime::currentDateTime();
        const QByteArray clock = sim.deviceState(kMotor).value(QStringLiteral("clock")).toByteArray();
        QCOMPARE(clock.size(), 6);
        // The six bytes are year less 2000, month, day, hour, minute and second: 25, 3, 9, 14, 30,
        // 5 stands for 2025-03-09 14:30:05.
        const QDateTime written(QDate(2000 + quint8(clock[0]), quint8(clock[1]), quint8(clock[2])),
                                QTime(quint8(clock[3]), quint8(clock[4]), quint8(clock[5])));
        // The relay gets whole seconds. A write begun at 14:30:05.700 is stored as 14:30:05, which
        // is earlier than before, so the range is widened by a second at each end.
        QVERIFY2(written >= before.addSecs(-1) && written <= after.addSecs(1), qPrintable(written.toString(Qt::ISODate)));
        // The relay's clock comes back in its live messages and reaches the display.
        QTRY_VERIFY_WITH_TIMEOUT(vm->LiveChannel()->RTC()[0] == quint8(clock[0]) && vm->LiveChannel()->RTC()[1] == quint8(clock[1]),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(vm->RTC() != QStringLiteral("n/a"), 20000);
    }

    void versionAndIdentification_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("versionBle");
        QTest::addColumn<bool>("motor");
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("motor controller") << kMotor << "3.2" << "2.5" << true << true;
        QTest::newRow("plain relay") << kPlain << "2.4" << "1.7" << false << false;
    }
    void versionAndIdentification()
    {
        QFETCH(QString, address);
        QFETCH(QString, version);
        QFETCH(QString, versionBle);
        QFETCH(bool, motor);
        QFETCH(bool, errorArchive);
        QVERIFY(open(address));
        // Requested by the view model itself once the live-data channel stands.
        QTRY_COMPARE_WITH_TIMEOUT(vm->Version(), version, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(vm->VersionBLE(), versionBle, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(vm->IsMotorController(), motor, 20000);
        // Compared without polling: by the time the versions and the motor flag have settled, this
        // flag must have its final value too.
        QCOMPARE(vm->IsErrArchive(), errorArchive);
    }

    void location()
    {
        QVERIFY(open(kPlain));
        // Notified when notifications are switched on, and again whenever the relay's text changes.
        QTRY_COMPARE_WITH_TIMEOUT(vm->Location(), QStringLiteral("Щит 3"), 20000);
        // Nothing sets the first text back, so a later test that opens this relay cannot count on
        // it.
        QVERIFY(sim.setDeviceOption(kPlain, QStringLiteral("location"), QStringLiteral("Цех 12")));
        QTRY_COMPARE_WITH_TIMEOUT(vm->Location(), QStringLiteral("Цех 12"), 20000);
        // Clearing here leaves out the names announced during opening and up to the change, so the
        // wait needs an announcement made with the new text in place.
        announced.clear();
        QTRY_VERIFY_WITH_TIMEOUT(announced.contains(QStringLiteral("Location")), 20000);
    }

    void archiveDownload_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("errorArchive");
        QTest::addColumn<int>("entries");
        QTest::newRow("measurements, motor controller") << kMotor << false << 2000;
        QTest::newRow("errors, motor controller") << kMotor << true << 120;
        QTest::newRow("measurements, plain relay") << kPlain << false << 500;
    }
    // Follows one download to its end: the chart signal, the success message, the records in
    // memory, and the two saved copies of the file.
    void archiveDownload()
    {
        QFETCH(QString, address);
        QFETCH(bool, errorArchive);
        QFETCH(int, entries);
        QVERIFY(open(address));
        // Only the error row really waits here, until the view model knows that the relay has an
        // error archive. For the other rows the second half of the condition is true at once.
        QTRY_VERIFY_WITH_TIMEOUT(vm->IsErrArchive() == errorArchive || !errorArchive, 20000);
        const QString picked = shell->newPickableDir();
        // The folder answer is prepared before the read starts, so it is ready whenever saving
        // asks for it. The messages are emptied so that the count of 1 below refers to this
        // download alone.
        shell->answerFolder(picked);
        shell->messages.clear();
        bool charted = false;
        connect(vm.get(), errorArchive ? &SensorsViewModel::ErrArchiveChanged : &SensorsViewModel::ArchiveChanged, this,
                [&] { charted = true; });
        if (errorArchive)
            vm->StartReadErrArchive();
        else
            vm->StartReadArchive();
        QTRY_VERIFY_WITH_TIMEOUT(charted, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shell->messages.size(), 1, 20000);
        QVERIFY2(shell->messages.first().endsWith(QStringLiteral(" успешно сохранен")), qPrintable(shell->messages.first()));
        // The message is the file name followed by a fixed ending; cutting off that ending gives
        // the name under which both copies are looked up.
        const QString fileName = shell->messages.first().chopped(QStringLiteral(" успешно сохранен").size());
        QVERIFY(fileName.contains(errorArchive ? QStringLiteral("_ERR_") : QStringLiteral("_")));

        ProtoTypeArchiveDevice *archive = vm->ArchiveChannel();
        const auto &voltage = errorArchive ? archive->ErrMeasurementsVoltage() : archive->MeasurementsVoltage();
        const auto &current = errorArchive ? archive->ErrMeasurementsCurrent() : archive->MeasurementsCurrent();
        const auto &form = errorArchive ? archive->ErrMeasurementsForm() : archive->MeasurementsForm();
        QCOMPARE(form.size(), entries);
        QCOMPARE(voltage.size(), entries);
        QCOMPARE(current.size(), entries);
        QCOMPARE(errorArchive ? vm->ErrProgress() : vm->Progress(), 100);

        // The same file is written to the application's local folder and to the folder the user
        // picked, and the two must agree line by line.
        const QStringList local = fileLines(shell->localPath() + QLatin1Char('/') + fileName);
        const QStringList chosen = fileLines(picked + QLatin1Char('/') + fileName);
        QCOMPARE(local, chosen);
        // The file: the first line, then exactly the text the archive operations make of these records.
        const QStringList text = ProtoTypeArchiveDevice::ArchiveText(voltage, current, form, address == kMotor);
        // One line more than the records' text, for the heading that starts with the device name.
        QCOMPARE(local.size(), text.size() + 1);
        QCOMPARE(local.mid(1), text);
        QVERIFY(local.first().startsWith(vm->Name));
        QCOMPARE(local.first().contains(QStringLiteral("ERRORS")), errorArchive);
        // The text kept in the archive channel includes the heading, so it is compared with the
        // whole file and not with mid(1).
        QCOMPARE(local, errorArchive ? archive->ErrArchive() : archive->Archive());
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the generated moc file has to be
// included after it; without that the build fails at link time.
QTEST_MAIN(TestBluezViewModel)
#include "tst_bluez_view_model.moc"
