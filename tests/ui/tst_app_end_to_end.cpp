// The real application on the BlueZ backend against the simulated relay on a private bus: discovery,
// pairing, the device page with live values, a parameter read and write, both archives with their
// charts and files, and a screenshot of the discovery page and of every tab at the window's default
// size, of both full archives (one while it downloads), of the fading value box in both looks, and
// of Qt's folder picker and message box, which speak Russian like the rest.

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
#include "platform/qt/QtShell.h"
#include "support/Bytes.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace Quenvale;

namespace {
const QString motorRelay = QStringLiteral("C4:7F:51:00:04:17");
// Both archives as full as the relay can announce.
constexpr int archiveEntries = 65535;
constexpr int errArchiveEntries = 65535;

bool russian(const QString &text)
{
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    return text.contains(cyrillic);
}

// A top-level dialog of the kind asked for, once it is on screen.
template <typename Dialog>
Dialog *shownDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<Dialog *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// The X tick labels of an archive chart that it draws, as the axis measures and centres them,
// side by side without one touching the next.
bool labelsApart(Controls::CartesianChart *chart, QString *why)
{
    const QFontMetrics metrics(chart->xAxis->tickLabelFont());
    const QVector<double> ticks = chart->xAxis->tickVector();
    const QVector<QString> texts = chart->xAxis->tickVectorLabels();
    QList<QPair<QRectF, QString>> boxes;
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        if (!chart->xAxis->range().contains(ticks[i]))
            continue;
        const int w = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, texts[i]).width();
        boxes.append({QRectF(chart->xAxis->coordToPixel(ticks[i]) - w / 2.0, 0, w, 10), texts[i]});
    }
    if (boxes.size() < 3) {
        *why = QStringLiteral("only %1 labels").arg(boxes.size());
        return false;
    }
    for (qsizetype i = 1; i < boxes.size(); ++i)
        if (boxes[i - 1].first.intersects(boxes[i].first)) {
            *why = boxes[i - 1].second + QStringLiteral(" / ") + boxes[i].second;
            return false;
        }
    return true;
}
} // namespace

class TestAppEndToEnd : public QObject
{
    Q_OBJECT
    SimTest::SimBus bus;
    // Its list of messages grows over the whole run: the measurement archive test expects one
    // entry, the error archive test two.
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    std::unique_ptr<App> app;
    // Filled by the escape reporter from initTestCase and examined once, at the very end, so a
    // failure here may come from an earlier test.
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
    // A widget's rectangle in the window, and what the window shows there.
    QRect inWindow(QWidget *w) const { return QRect(w->mapTo(Window::Current(), QPoint(0, 0)), w->size()); }
    QImage windowPart(QWidget *w) const { return Window::Current()->grab(inWindow(w)).toImage(); }
    int discoveryLeft = -1;   // where the discovery page's list starts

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
        // The real folder picker saves a local copy as well; not into the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        shots = QDir::current().filePath(QStringLiteral("screenshots"));
        QDir().mkpath(shots);

        // The application's own start: the BlueZ backend on the (private) system bus; only the
        // folder picker and the message box are stand-ins.
        installBluetoothBackend();
        shell = Fakes::installFakeShell();
        app = std::make_unique<App>();
        app->OnLaunched(LaunchActivatedEventArgs{});
        QVERIFY(Window::Current());
        // Everything is seen at the size the window opens with.
        QCOMPARE(Window::Current()->size(), Window::DefaultSize);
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
        // Heading, hint and list share one left edge, off the window's own.
        discoveryLeft = inWindow(main->DeviceListView()).left();
        QVERIFY(discoveryLeft > 0);
        QCOMPARE(inWindow(find<QLabel>("titleText")).left(), discoveryLeft);
        QCOMPARE(inWindow(find<QLabel>("hintText")).left(), discoveryLeft);
        QVERIFY(main->DeviceList()->index(0).data().toString().contains(QStringLiteral("Можно сопрячь: ")));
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
        // The same margins as the discovery page, and all ten tabs in view with their whole names.
        QCOMPARE(inWindow(find<QTabWidget>("devicePivot")).left(), discoveryLeft);
        QTabBar *tabs = find<QTabWidget>("devicePivot")->tabBar();
        QCOMPARE(tabs->count(), 10);
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            QVERIFY2(tabs->rect().contains(tab), qPrintable(tabs->tabText(i)));
            QVERIFY2(tab.width() > tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)), qPrintable(tabs->tabText(i)));
        }
    }

    void theDataTabShowsLiveValues()
    {
        // The placeholder n/a carries no unit, so the suffix tells that a real value has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(text("RmsAText").endsWith(QStringLiteral(" B")), 20000);
        QVERIFY(text("FreqText") != QStringLiteral("n/a"));
        QVERIFY(text("RmsIAText").endsWith(QStringLiteral(" A")));
        QVERIFY(text("RTCText") != QStringLiteral("n/a"));
        // A few announcement cycles fill the small charts.
        QTRY_VERIFY_WITH_TIMEOUT(find<Controls::ChartControl>("outputDataChartRMS")->HasDataSet(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(find<Controls::ChartControl>("outputDataChart")->HasDataSet(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(devicePage()->ViewModel()->IsMotorController(), 10000);
        // Refreshes the page at once, so that the picture includes the motor controller state just
        // waited for.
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

        // The value boxes look like plain text until a slider moves: then its box shows its
        // border and background, and two seconds later fades again.
        auto *highBox = find<Controls::SubtleTextBox>("ThresholdHighValueBox");
        write->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(highBox->IsInTextBlockMode() && !highBox->IsFading(), 10000);
        const QImage faded = windowPart(highBox);
        shoot(QStringLiteral("04a-params-value-boxes-faded"));
        auto *high = find<Slider>("ThresholdHigh_writeValue");
        high->setFocus();
        QTest::keyClick(high, Qt::Key_Right);
        QVERIFY(!highBox->IsInTextBlockMode());
        QTRY_VERIFY_WITH_TIMEOUT(!highBox->IsFading(), 5000);
        const QImage suggesting = windowPart(highBox);
        shoot(QStringLiteral("04b-params-value-box-suggesting-input"));
        // Faded, the box's background is the page's; suggesting input, it is the box's own.
        const QPoint inside(faded.width() - 4, faded.height() / 2);
        const QColor page = windowPart(find<QLabel>("col_32")).pixelColor(0, 0);
        QCOMPARE(faded.pixelColor(inside), page);
        QCOMPARE(suggesting.pixelColor(inside), highBox->BackgroundColor());
        QVERIFY(suggesting.pixelColor(0, suggesting.height() / 2) != page);   // the border
        QCOMPARE(highBox->text(), QStringLiteral("251"));
        QTRY_VERIFY_WITH_TIMEOUT(highBox->IsInTextBlockMode(), 10000);   // and it fades again
    }

    void timeParametersAndTheOtherTabs()
    {
        selectTab("TimeParamsPage");
        QTest::mouseClick(qobject_cast<QPushButton *>(devicePage()->ConnectedElement(52)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(find<Slider>("TArchive_writeValue")->Value(), 60.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(find<Slider>("TEvenDistributionCoeff_writeValue")->Value(), 40.0, 10000);
        // The numbers in the file names follow the order of the tabs, not the order in which the
        // pictures are taken; 02 and 03 come after this one.
        shoot(QStringLiteral("05-time-params"));
        // The relay's clock is set from the computer's (a click just before midnight may give either day).
        const auto dayBytes = [](QDate d) {
            // QByteArray{1, c} means one byte with the value c; the 1 is a length, not data. The
            // result is three bytes, for 5 March 2024 the values 24, 3 and 5.
            return QByteArray{1, char(d.year() % 100)} + char(d.month()) + char(d.day());
        };
        const QByteArray before = dayBytes(QDate::currentDate());
        QTest::mouseClick(qobject_cast<QPushButton *>(devicePage()->ConnectedElement(54)), Qt::LeftButton);
        // The lambda runs again at each poll and takes a fresh copy of the last write. The size is
        // tested before the first byte, since nothing may have been written yet. Of the seven
        // bytes, the code 0x05 and the three of the date are compared; the last three are left
        // alone.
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
        auto *stop = find<QPushButton>("archiveStopButton");
        auto *bar = find<QProgressBar>("archiveProgressBar");
        auto *chart = find<Controls::CartesianChart>("MeasChart");
        const QRect getPlace = inWindow(get), stopPlace = inWindow(stop), chartPlace = inWindow(chart);
        // A relay that sends slowly enough to watch the bar fill.
        QVERIFY(bus.setDeviceOption(motorRelay, QStringLiteral("burstRate"), 30000));
        QTest::mouseClick(get, Qt::LeftButton);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 60000);
        // The bar has a row of its own: the buttons and the charts stay where they were.
        QCOMPARE(inWindow(get), getPlace);
        QCOMPARE(inWindow(stop), stopPlace);
        QCOMPARE(inWindow(chart), chartPlace);
        QVERIFY(inWindow(bar).top() > getPlace.bottom());
        QVERIFY(stop->isEnabled() && !get->isEnabled());
        shoot(QStringLiteral("08a-archive-downloading"));
        QVERIFY(bus.setDeviceOption(motorRelay, QStringLiteral("burstRate"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(get->isEnabled(), 120000);
        QVERIFY(!bar->isVisible());
        QCOMPARE(inWindow(chart), chartPlace);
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
        // The charts replot from the event loop, after the page has been told.
        QString why;
        for (const char *name : {"MeasChart", "MeasChartCurrent"})
            QTRY_VERIFY2_WITH_TIMEOUT(labelsApart(find<Controls::CartesianChart>(name), &why),
                                      qPrintable(name + QStringLiteral(": ") + why), 5000);
        shoot(QStringLiteral("08-archive"));
    }

    void theErrorArchiveToo()
    {
        // This time the application's own folder picker and message box, as a user meets them.
        Platform::installQtShellBackend();
        const auto restoreShell = qScopeGuard([this] { Platform::setShellBackend(shell); });
        const QString picked = shell->newPickableDir();
        QDir local(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        const QStringList localBefore = local.entryList(QDir::Files);
        selectTab("ErrArchivePage");
        auto *get = find<QPushButton>("errArchiveGetButton");
        QTRY_VERIFY_WITH_TIMEOUT(get->isVisible(), 20000); // shown for a relay with an error archive
        QTest::mouseClick(get, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(get->isEnabled(), 120000);
        QCOMPARE(find<Controls::CartesianChart>("ErrMeasChart")->Series()->at(0)->Values().size(), errArchiveEntries);
        QString why;
        for (const char *name : {"ErrMeasChart", "ErrMeasChartCurrent"})
            QTRY_VERIFY2_WITH_TIMEOUT(labelsApart(find<Controls::CartesianChart>(name), &why),
                                      qPrintable(name + QStringLiteral(": ") + why), 5000);
        shoot(QStringLiteral("09-error-archive"));

        QFileDialog *picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = shownDialog<QFileDialog>()) != nullptr, 20000);
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        const QString lookIn = picker->findChild<QLabel *>(QStringLiteral("lookInLabel"))->text();
        QVERIFY2(russian(lookIn), qPrintable(lookIn));
        for (QAbstractButton *button : picker->findChild<QDialogButtonBox *>()->buttons())
            QVERIFY2(russian(button->text()), qPrintable(button->text()));
        QVERIFY2(picker->grab().save(shots + QStringLiteral("/14-folder-picker.png")), "picker");
        // The user goes into the folder and chooses it.
        picker->setDirectory(picked);
        picker->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->click();

        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = shownDialog<QMessageBox>()) != nullptr, 20000);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(box->text().endsWith(QStringLiteral(" успешно сохранен")));
        QAbstractButton *close = box->button(QMessageBox::Close);
        QVERIFY2(close && russian(close->text()), close ? qPrintable(close->text()) : "no button");
        QVERIFY2(box->grab().save(shots + QStringLiteral("/15-message-box.png")), "message box");
        close->click();
        QTRY_VERIFY_WITH_TIMEOUT(!shownDialog<QMessageBox>(), 10000);
        const QStringList saved = QDir(picked).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY(saved[0].contains(QStringLiteral("_ERR_")));
        for (const QString &name : local.entryList(QDir::Files))
            if (!localBefore.contains(name))
                QVERIFY(local.remove(name));
    }

    void backReturnsToDiscovery()
    {
        QTest::mouseClick(Window::Current()->BackButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainPage *>(frame()->Content()) != nullptr, 20000);
        // Leaving the page must also reach the relay: it has to see its live-data notifications
        // switched off.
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
        auto *box = find<Controls::SubtleTextBox>("ValueBox");
        QTRY_VERIFY_WITH_TIMEOUT(box->IsInTextBlockMode() && !box->IsFading(), 10000); // as the user sees it settle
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
        expected.replace(offset, 2, Testing::le16(typed));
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

    void aNarrowWindowStillShowsEveryTab()
    {
        // Narrower than the tabs' full names: each tab shortens its name, none leaves the bar.
        Window *window = Window::Current();
        window->resize(700, Window::DefaultSize.height());
        const auto restore = qScopeGuard([window] { window->resize(Window::DefaultSize); });
        QTabBar *tabs = find<QTabWidget>("devicePivot")->tabBar();
        QTRY_VERIFY_WITH_TIMEOUT(tabs->width() < 700, 5000);
        for (int i = 0; i < tabs->count(); ++i) {
            QVERIFY2(tabs->rect().contains(tabs->tabRect(i)), qPrintable(tabs->tabText(i)));
            QCOMPARE(tabs->tabToolTip(i), tabs->tabText(i)); // the whole name on hovering
        }
        shoot(QStringLiteral("16-narrow-window"));
    }
};

QTEST_MAIN(TestAppEndToEnd)
#include "tst_app_end_to_end.moc"
