// The real application on the BlueZ backend against the simulated relay on a private bus: discovery,
// pairing, the device page with live values, a parameter read and write, both archives with their
// charts and files, and a screenshot of the discovery page and of every tab.

#include "SimFixture.h"

#include "ui/App.h"
#include "ui/BackendSetup.h"
#include "ui/DeviceListModel.h"
#include "ui/DevicePage.h"
#include "ui/MainPage.h"
#include "ui/Navigation.h"
#include "ui/Slider.h"
#include "ui/Window.h"
#include "ui/controls/CartesianChart.h"
#include "ui/controls/ChartControl.h"
#include "ui/controls/SubtleTextBox.h"
#include "view_model/SensorsViewModel.h"

#include "fakes/FakeShell.h"
#include "platform/Charts.h"
#include "platform/FireAndForget.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Quenvale;

namespace {
const QString motorRelay = QStringLiteral("C4:7F:51:00:04:17");
constexpr int archiveEntries = 300;
constexpr int errArchiveEntries = 40;
} // namespace

class TestAppEndToEnd : public QObject
{
    Q_OBJECT
    SimTest::SimBus bus;
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    std::unique_ptr<App> app;
    QStringList escaped;
    QString shots;

    Frame *frame() const { return Window::Current()->Content(); }
    DevicePage *devicePage() const { return qobject_cast<DevicePage *>(frame()->Content()); }
    template <typename T>
    T *find(const char *name) const { return frame()->Content()->findChild<T *>(QLatin1String(name)); }
    QString text(const char *label) const { return find<QLabel>(label)->text(); }
    void selectTab(const char *name) const { find<QTabWidget>("devicePivot")->setCurrentWidget(find<QWidget>(name)); }
    void shoot(const QString &name)
    {
        QCoreApplication::processEvents();
        const QString file = shots + QLatin1Char('/') + name + QStringLiteral(".png");
        QVERIFY2(Window::Current()->grab().save(file), qPrintable(file));
    }
    QVariantMap relayState() const { return bus.deviceState(motorRelay); }

private Q_SLOTS:
    void initTestCase()
    {
        // As a Russian user sees it: decimal commas, day-first dates.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        Platform::setEscapeReporter([this](const QString &what, const QString &error) { escaped << what + ": " + error; });
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QVERIFY(bus.setDeviceOption(motorRelay, QStringLiteral("archiveSize"), archiveEntries));
        QVERIFY(bus.setDeviceOption(motorRelay, QStringLiteral("errArchiveSize"), errArchiveEntries));
        bus.exportAddress();
        shots = QDir::current().filePath(QStringLiteral("screenshots"));
        QDir().mkpath(shots);

        // The application's own start: the BlueZ backend on the (private) system bus; only the
        // folder picker and the message box are stand-ins.
        installBluetoothBackend();
        shell = Fakes::installFakeShell();
        app = std::make_unique<App>();
        app->OnLaunched(LaunchActivatedEventArgs{});
        QVERIFY(Window::Current());
        Window::Current()->resize(1100, 860);
        QVERIFY(QTest::qWaitForWindowExposed(Window::Current()));
    }
    void cleanupTestCase()
    {
        delete Window::Current();
        app.reset();
        QCOMPARE(escaped, QStringList());
    }

    void discoveryListsTheRelaysOnly()
    {
        auto *main = qobject_cast<MainPage *>(frame()->Content());
        QVERIFY(main);
        QTRY_COMPARE_WITH_TIMEOUT(main->DeviceList()->Count(), 2, 20000);
        QStringList names;
        for (int i = 0; i < main->DeviceList()->Count(); ++i)
            names << main->DeviceList()->at(i)->Name();
        names.sort();
        QCOMPARE(names, (QStringList{"QV-Relay 0932", "QV-Relay-M 0417"}));
        shoot(QStringLiteral("00-discovery"));
    }

    void clickPairsAndOpensTheDevicePage()
    {
        auto *main = qobject_cast<MainPage *>(frame()->Content());
        int row = 0;
        while (main->DeviceList()->at(row)->Name() != QLatin1String("QV-Relay-M 0417"))
            ++row;
        QListView *view = main->DeviceListView();
        const QPoint rowCentre = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre); // an impatient second click
        QTRY_VERIFY_WITH_TIMEOUT(devicePage() != nullptr, 20000);
        QCOMPARE(relayState().value(QStringLiteral("paired")).toBool(), true);
        QCOMPARE(text("deviceNameText"), QStringLiteral("QV-Relay-M 0417"));
    }

    void theDataTabShowsLiveValues()
    {
        QTRY_VERIFY_WITH_TIMEOUT(text("RmsAText").endsWith(QStringLiteral(" B")), 20000);
        QVERIFY(text("FreqText") != QStringLiteral("n/a"));
        QVERIFY(text("RmsIAText").endsWith(QStringLiteral(" A")));
        QVERIFY(text("RTCText") != QStringLiteral("n/a"));
        // A few announcement cycles fill the small charts.
        QTRY_VERIFY_WITH_TIMEOUT(find<Controls::ChartControl>("outputDataChartRMS")->HasDataSet(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(find<Controls::ChartControl>("outputDataChart")->HasDataSet(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(devicePage()->ViewModel()->IsMotorController(), 10000);
        devicePage()->ViewModel()->UpdateAllData();
        shoot(QStringLiteral("01-data"));
    }

    void parametersAreReadAndWritten()
    {
        selectTab("ParamsPage");
        auto *read = qobject_cast<QPushButton *>(devicePage()->ConnectedElement(78));
        auto *write = qobject_cast<QPushButton *>(devicePage()->ConnectedElement(79));
        QTest::mouseClick(read, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(text("ParamThresholdLowText"), QStringLiteral("190"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text("ParamLoadCoeffText"), QStringLiteral("110"), 10000);
        auto *low = find<Slider>("ThresholdLow_writeValue");
        QTRY_COMPARE_WITH_TIMEOUT(low->Value(), 190.0, 20000); // the sliders start from the relay's values

        // The user types a value (the box takes whole numbers only); the next announcements leave it.
        auto *box = find<Controls::SubtleTextBox>("ThresholdLowValueBox");
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("185,7"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(box->text(), QStringLiteral("185"));
        QCOMPARE(low->Value(), 185.0);
        QTest::qWait(1200);
        QCOMPARE(low->Value(), 185.0);
        QCOMPARE(devicePage()->ViewModel()->ThresholdLow_write(), QStringLiteral("185"));

        QTest::mouseClick(write, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(relayState().value(QStringLiteral("params")).toByteArray().mid(2, 2) == QByteArray::fromHex("b900"), 10000);
        const QByteArray params = relayState().value(QStringLiteral("params")).toByteArray();
        // What the tab showed went out: the phase sequence and the relay type too.
        QCOMPARE(params.mid(0, 2), QByteArray::fromHex("e600"));  // 230
        QCOMPARE(params.mid(8, 2), QByteArray::fromHex("0100"));  // phase sequence 1
        QCOMPARE(quint8(params[13]), quint8(1));                    // reverse relay
        QTest::mouseClick(read, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(text("ParamThresholdLowText"), QStringLiteral("185"), 10000);
        shoot(QStringLiteral("04-params"));
    }

    void timeParametersAndTheOtherTabs()
    {
        selectTab("TimeParamsPage");
        QTest::mouseClick(qobject_cast<QPushButton *>(devicePage()->ConnectedElement(52)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(find<Slider>("TArchive_writeValue")->Value(), 60.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(find<Slider>("TEvenDistributionCoeff_writeValue")->Value(), 40.0, 10000);
        shoot(QStringLiteral("05-time-params"));
        // The relay's clock is set from the computer's (a click just before midnight may give either day).
        const auto dayBytes = [](QDate d) {
            return QByteArray{1, char(d.year() % 100)} + char(d.month()) + char(d.day());
        };
        const QByteArray before = dayBytes(QDate::currentDate());
        QTest::mouseClick(qobject_cast<QPushButton *>(devicePage()->ConnectedElement(54)), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            const QByteArray sent = relayState().value(QStringLiteral("lastWrite")).toByteArray();
            const QByteArray day = sent.mid(1, 3);
            return sent.size() == 7 && sent[0] == char(0x05) && (day == before || day == dayBytes(QDate::currentDate()));
        }(), 10000);
        selectTab("MotorDataPage");
        QTRY_VERIFY_WITH_TIMEOUT(text("LoadCoeffText").endsWith(QStringLiteral(" %")), 20000);
        shoot(QStringLiteral("02-motor"));
        selectTab("StatusPage");
        shoot(QStringLiteral("03-status"));
        selectTab("CurrentGraphPage");
        shoot(QStringLiteral("06-currents"));
        selectTab("VoltageGraphPage");
        shoot(QStringLiteral("07-voltages"));
        selectTab("VersionPage");
        QTRY_COMPARE_WITH_TIMEOUT(text("VersionText"), QStringLiteral("3.2"), 10000);
        QCOMPARE(text("VersionBLEText"), QStringLiteral("2.5"));
        shoot(QStringLiteral("10-version"));
    }

    void theArchiveIsDownloadedChartedAndSaved()
    {
        const QString picked = shell->newPickableDir();
        shell->answerFolder(picked);
        selectTab("ArchivePage");
        auto *get = find<QPushButton>("archiveGetButton");
        QTest::mouseClick(get, Qt::LeftButton);
        QVERIFY(find<QProgressBar>("archiveProgressBar")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(get->isEnabled(), 60000);
        QVERIFY(!find<QProgressBar>("archiveProgressBar")->isVisible());
        auto *chart = find<Controls::CartesianChart>("MeasChart");
        QVERIFY(chart->Series());
        QCOMPARE(chart->Series()->Count(), 3);
        QCOMPARE(chart->Series()->at(0)->Values().size(), archiveEntries);
        QCOMPARE(chart->Labels().size(), archiveEntries);
        QCOMPARE(find<Controls::CartesianChart>("MeasChartCurrent")->Series()->at(2)->Values().size(), archiveEntries);
        QTRY_COMPARE_WITH_TIMEOUT(shell->messages.size(), 1, 10000);
        QVERIFY(shell->messages[0].endsWith(QStringLiteral(" успешно сохранен")));
        const QStringList local = QDir(shell->localPath()).entryList(QDir::Files);
        const QStringList saved = QDir(picked).entryList(QDir::Files);
        QCOMPARE(local.size(), 1);
        QCOMPARE(saved, local);
        QFile file(QDir(picked).filePath(saved[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().count('\n') >= archiveEntries);
        shoot(QStringLiteral("08-archive"));
    }

    void theErrorArchiveToo()
    {
        const QString picked = shell->newPickableDir();
        shell->answerFolder(picked);
        selectTab("ErrArchivePage");
        auto *get = find<QPushButton>("errArchiveGetButton");
        QTRY_VERIFY_WITH_TIMEOUT(get->isVisible(), 20000); // shown for a relay with an error archive
        QTest::mouseClick(get, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(get->isEnabled(), 60000);
        QCOMPARE(find<Controls::CartesianChart>("ErrMeasChart")->Series()->at(0)->Values().size(), errArchiveEntries);
        QTRY_COMPARE_WITH_TIMEOUT(shell->messages.size(), 2, 10000);
        QVERIFY(QDir(picked).entryList(QDir::Files).value(0).contains(QStringLiteral("_ERR_")));
        shoot(QStringLiteral("09-error-archive"));
    }

    void backReturnsToDiscovery()
    {
        QTest::mouseClick(Window::Current()->BackButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainPage *>(frame()->Content()) != nullptr, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(relayState().value(QStringLiteral("notifyingData")).toBool(), false, 10000);
    }

    void aPlainRelayShowsWhatItLacks()
    {
        auto *main = qobject_cast<MainPage *>(frame()->Content());
        QVERIFY(main);
        int row = -1;
        QTRY_VERIFY_WITH_TIMEOUT((row = [main] {
                                     for (int i = 0; i < main->DeviceList()->Count(); ++i)
                                         if (main->DeviceList()->at(i)->Name() == QLatin1String("QV-Relay 0932"))
                                             return i;
                                     return -1;
                                 }()) >= 0,
                                 20000);
        QListView *view = main->DeviceListView();
        const QPoint rowCentre = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre); // an impatient second click
        QTRY_VERIFY_WITH_TIMEOUT(devicePage() != nullptr, 20000);
        selectTab("VersionPage");
        QTRY_COMPARE_WITH_TIMEOUT(text("VersionText"), QStringLiteral("2.4"), 10000);
        QCOMPARE(devicePage()->ViewModel()->IsMotorController(), false);
        selectTab("ErrArchivePage");
        QTRY_VERIFY_WITH_TIMEOUT(find<QLabel>("errArchiveAbsentText")->isVisible(), 20000);
        QVERIFY(!find<QPushButton>("errArchiveGetButton")->isVisible());
        shoot(QStringLiteral("11-plain-relay-error-archive"));
        selectTab("ParamsPage");
        QVERIFY(find<Slider>("RMS_writeValue")->isVisible());
        QVERIFY(!find<Slider>("LoadCoeff_writeValue")->isVisible()); // motor rows only for a motor controller
        shoot(QStringLiteral("12-plain-relay-params"));
    }

    void oneValueWrittenUnreadKeepsTheRelaysOthers_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("writeId");
        QTest::addColumn<QString>("block");  // the relay's stored bytes
        QTest::addColumn<QString>("slider"); // the one value the user changes
        QTest::addColumn<int>("offset");     // its place in the stored bytes
        QTest::newRow("parameters") << "ParamsPage" << 79 << "params" << "Hysteresis" << 6;
        QTest::newRow("time parameters") << "TimeParamsPage" << 53 << "tparams" << "TNoPhase" << 8;
    }
    void oneValueWrittenUnreadKeepsTheRelaysOthers()
    {
        // The plain relay's page is open and nobody pressed a read button: the page read the
        // relay by itself, so a write changes only what the user changed.
        QFETCH(QString, tab);
        QFETCH(int, writeId);
        QFETCH(QString, block);
        QFETCH(QString, slider);
        QFETCH(int, offset);
        const QString plainRelay = QStringLiteral("C4:7F:51:00:09:32");
        const QByteArray before = bus.deviceState(plainRelay).value(block).toByteArray();
        QVERIFY(before.size() >= offset + 2);
        const auto word = [](const QByteArray &b, int at) { return quint8(b[at]) | (quint8(b[at + 1]) << 8); };
        selectTab(qPrintable(tab));
        auto *write = qobject_cast<QPushButton *>(devicePage()->ConnectedElement(writeId));
        QTRY_VERIFY_WITH_TIMEOUT(write->isEnabled(), 20000);
        auto *changed = find<Slider>(qPrintable(slider + "_writeValue"));
        QTRY_COMPARE_WITH_TIMEOUT(changed->Value(), double(word(before, offset)), 10000); // follows the relay

        const int typed = word(before, offset) + 3;
        auto *box = find<Controls::SubtleTextBox>(qPrintable(slider + "ValueBox"));
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(typed));
        QTest::keyClick(box, Qt::Key_Return);
        QTest::mouseClick(write, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(word(bus.deviceState(plainRelay).value(block).toByteArray(), offset), typed, 10000);
        QByteArray expected = before;
        expected[offset] = char(typed & 0xFF);
        expected[offset + 1] = char(typed >> 8);
        QCOMPARE(bus.deviceState(plainRelay).value(block).toByteArray().toHex(' '), expected.toHex(' '));
    }

    void aDownloadCutOffByTheLinkEndsVisibly()
    {
        // The plain relay drops the link part way through its archive (500 entries).
        const QString plainRelay = QStringLiteral("C4:7F:51:00:09:32");
        QVERIFY(bus.setDeviceOption(plainRelay, QStringLiteral("faults.disconnectAfterEntries"), 120));
        selectTab("ArchivePage");
        auto *get = find<QPushButton>("archiveGetButton");
        auto *stop = find<QPushButton>("archiveStopButton");
        auto *bar = find<QProgressBar>("archiveProgressBar");
        const qsizetype shown = shell->messages.size();
        QTest::mouseClick(get, Qt::LeftButton);
        QVERIFY(!get->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(shell->messages.size(), shown + 1, 30000);
        QCOMPARE(shell->messages.last(), QStringLiteral("Связь с реле потеряна, архив не получен"));
        QVERIFY(get->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(!bar->isVisible());
        const int cutAt = devicePage()->ViewModel()->ArchiveChannel()->MeasurementsForm().size();
        QVERIFY2(cutAt > 0 && cutAt < 500, qPrintable(QString::number(cutAt)));
        shoot(QStringLiteral("13-archive-cut-off"));

        // The link comes back with the next command; that download starts afresh and completes.
        QVERIFY(bus.setDeviceOption(plainRelay, QStringLiteral("faults.disconnectAfterEntries"), -1));
        const QString picked = shell->newPickableDir();
        shell->answerFolder(picked);
        QTest::mouseClick(get, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shell->messages.size(), shown + 2, 60000);
        QVERIFY2(shell->messages.last().endsWith(QStringLiteral(" успешно сохранен")), qPrintable(shell->messages.last()));
        QVERIFY(get->isEnabled());
        QCOMPARE(devicePage()->ViewModel()->ArchiveChannel()->MeasurementsForm().size(), 500);
        const QStringList saved = QDir(picked).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(shell->messages.last(), saved[0] + QStringLiteral(" успешно сохранен"));
        QFile file(QDir(picked).filePath(saved[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 500 + 2); // first line, header, the entries
    }
};

QTEST_MAIN(TestAppEndToEnd)
#include "tst_app_end_to_end.moc"
