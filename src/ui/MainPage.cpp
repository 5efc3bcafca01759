/*
 * Finds Bluetooth LE devices, lists those that offer a known GATT service, and opens the device
 * page for a chosen one, pairing it first if needed. Construction loads the markup and passes its
 * elements through the connection table, which fills the page's fields and hooks up clicks and
 * keys. Navigating here starts a watcher: a found device enters the list model only after its
 * services were read, and a removal takes it out again. The coroutines can outlive the page, so
 * they check a guarded pointer after waiting before they touch its members.
 */
#include "MainPage.h"

#include "DeviceListModel.h"
#include "UiLoader.h"

#include "platform/FireAndForget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>

#include <QScopeGuard>

#include <functional>
#include <stdexcept>

namespace Quenvale {

using namespace Quenvale::Platform;

namespace {
// Bluetooth LE association endpoints, and what the watcher is asked to report of each.
const QString leQuery = QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")");
const QStringList requestedProperties{
    QStringLiteral("System.Devices.Aep.DeviceAddress"),
    QStringLiteral("System.Devices.Aep.IsConnected"),
    QStringLiteral("System.Devices.Aep.Bluetooth.Le.IsConnectable"),
};
// Enter or Return on the current row of the list opens it as a click does.
class RowKeyOpener : public QObject
{
public:
    // The view is the parent, so the filter lives exactly as long as the view it points to.
    RowKeyOpener(QListView *view, std::function<void(const QModelIndex &)> open)
        : QObject(view), m_view(view), m_open(std::move(open))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        // Without a current row the key is left to the view; otherwise it is consumed, so the view
        // does not also act on it.
        const QModelIndex current = m_view->currentIndex();
        if (!current.isValid())
            return false;
        m_open(current);
        return true;
    }

private:
    QListView *m_view;
    std::function<void(const QModelIndex &)> m_open;
};
} // namespace

// The Wire functions of the connection table, a friend so that they can fill the page's private
// fields. A target of the wrong type throws here, at load time, rather than leaving a field that
// fails on first use.
struct MainPageWiring
{
    static void pairingConv(MainPage *page, QObject *target)
    {
        page->pairingConv = qobject_cast<ConverterResource *>(target);
        if (!page->pairingConv || !page->pairingConv->As<Code::PairingConverter>())
            throw std::runtime_error("element 1 is not a PairingConverter");
    }
    static void idConv(MainPage *page, QObject *target)
    {
        page->idConv = qobject_cast<ConverterResource *>(target);
        if (!page->idConv || !page->idConv->As<Code::IdConverter>())
            throw std::runtime_error("element 2 is not an IdConverter");
    }
    static void deviceListView(MainPage *page, QObject *target)
    {
        auto *view = qobject_cast<QListView *>(target);
        if (!view)
            throw std::runtime_error("element 3 is not a list view");
        page->deviceListView = view;
        // Click and key share this path: the row's record travels as a QVariant in the event
        // arguments, and the handler's coroutine is started without anyone waiting for it.
        const auto open = [page, view](const QModelIndex &index) {
            ItemClickEventArgs e{index.data(DeviceListModel::RecordRole)};
            fireAndForget(page->deviceListView_ItemClick(view, e), QStringLiteral("opening a device"));
        };
        QObject::connect(view, &QListView::clicked, page, open);
        new RowKeyOpener(view, open);
    }
};

const QList<ConnectionRow<MainPage>> &MainPage::Connections()
{
    // Built once and shared by the pages. Connect uses only the identifier and the function
    // pointer; the texts merely describe the row.
    static const QList<ConnectionRow<MainPage>> rows{
        {1, "pairingConv", "PairingConverter", "", "", &MainPageWiring::pairingConv},
        {2, "idConv", "IdConverter", "", "", &MainPageWiring::idConv},
        {3, "deviceListView", "ListView", "ItemClick", "deviceListView_ItemClick", &MainPageWiring::deviceListView},
    };
    return rows;
}

MainPage::MainPage() : deviceList(new DeviceListModel(this))
{
    InitializeComponent();
    // DeviceWatcher_Added dereferences this optional unchecked, so it must be filled before
    // navigation starts the watcher.
    protoTypeServices.emplace();
}

MainPage::~MainPage()
{
    // Covers a page destroyed without being navigated away from. OnNavigatedFrom stops the watcher
    // but keeps it, so Stop can run twice on the same one.
    if (deviceWatcher)
        deviceWatcher->Stop();
}

void MainPage::InitializeComponent()
{
    // A second call would load the markup again and connect the handlers twice.
    if (_contentLoaded)
        return;
    _contentLoaded = true;
    QWidget *root = UiLoader::LoadComponent(this, QStringLiteral("MainPage.ui"));
    auto *pairing = new ConverterResource(QStringLiteral("pairingConv"), std::make_shared<Code::PairingConverter>(), this);
    pairing->setProperty("connectionId", 1);
    auto *id = new ConverterResource(QStringLiteral("idConv"), std::make_shared<Code::IdConverter>(), this);
    id->setProperty("connectionId", 2);
    Connect(1, pairing);
    Connect(2, id);
    for (const auto &[connectionId, element] : connectedElements(root))
        Connect(connectionId, element);
    bluetoothNote = root->findChild<QLabel *>(QStringLiteral("BluetoothNote"));
    showAvailability(BluetoothAvailability::Available);

    deviceList->SetFormatter([this](const DeviceInformation &record) { return describe(record); });
    // Null when the markup has no element with identifier 3; the model then simply stays unshown.
    if (deviceListView)
        deviceListView->setModel(deviceList);
}

void MainPage::Connect(int connectionId, QObject *target)
{
    // For example, identifier 3 matches the third row, whose function stores the list view and
    // subscribes its click handler.
    for (const auto &row : Connections())
        if (row.Id == connectionId)
            row.Wire(this, target);
    _contentLoaded = true;
}

// Builds the three-line text of a list row. A missing converter leaves the raw identifier or an
// empty pairing answer. The texts go into one multi-argument arg() call, which substitutes in a
// single pass, so a device name containing "%2" is shown as it is.
QString MainPage::describe(const DeviceInformation &record) const
{
    const QString shownId = idConv ? idConv->Converter()->Convert(record.Id(), QMetaType(), {}, {}).toString() : record.Id();
    const QString pairing =
        pairingConv ? pairingConv->Converter()
                          ->Convert(QVariant::fromValue(record.Pairing()), QMetaType(), {}, {})
                          .toString()
                    : QString();
    const QString name = record.Name().isEmpty() ? QStringLiteral("Без имени") : record.Name();
    // The converter answers whether the device can be paired: "Да", "Нет" or "Уже сопряжено".
    return QStringLiteral("%1\nИдентификатор: %2\nМожно сопрячь: %3").arg(name, shownId, pairing);
}

void MainPage::OnNavigatedTo(const NavigationEventArgs &e)
{
    // The launch arguments are handed over but not read.
    SetDataContext(deviceList);

    deviceWatcher = DeviceInformation::CreateWatcher(leQuery, requestedProperties, DeviceInformationKind::AssociationEndpoint);
    // The signals are connected before Start, so that no early report is missed.
    connect(deviceWatcher.get(), &DeviceWatcher::Added, this, [this](DeviceWatcher *sender, DeviceInformationPtr args) {
        fireAndForget(DeviceWatcher_Added(sender, std::move(args)), QStringLiteral("listing a found device"));
    });
    connect(deviceWatcher.get(), &DeviceWatcher::Removed, this, &MainPage::DeviceWatcher_Removed);
    connect(deviceWatcher.get(), &DeviceWatcher::AvailabilityChanged, this,
            [this](DeviceWatcher *, BluetoothAvailability availability) { showAvailability(availability); });
    deviceWatcher->Start();
    // Shows the state as it is now; later changes arrive through AvailabilityChanged.
    showAvailability(deviceWatcher->Availability());

    Page::OnNavigatedTo(e);
}

// An empty text means there is nothing to report, and showAvailability hides the label for it.
QString MainPage::BluetoothNoteText(BluetoothAvailability availability)
{
    switch (availability) {
    case BluetoothAvailability::Available:
        break;
    case BluetoothAvailability::ServiceMissing:
        return QStringLiteral("Bluetooth недоступен: служба не запущена. Поиск начнётся, как только она заработает.");
    case BluetoothAvailability::NoAdapter:
        return QStringLiteral("Адаптер Bluetooth не найден. Поиск начнётся, как только он будет подключён.");
    case BluetoothAvailability::AdapterOff:
        return QStringLiteral("Адаптер Bluetooth выключен. Поиск начнётся, как только он будет включён.");
    }
    return {};
}

void MainPage::showAvailability(BluetoothAvailability availability)
{
    if (!bluetoothNote)
        return;
    const QString text = BluetoothNoteText(availability);
    bluetoothNote->setText(text);
    bluetoothNote->setVisible(!text.isEmpty());
}

void MainPage::OnNavigatedFrom(const NavigationEventArgs &e)
{
    if (deviceWatcher)
        deviceWatcher->Stop();
    Page::OnNavigatedFrom(e);
}

// Decides whether a found device belongs in the list by asking it for its GATT services. The
// record is taken by value, so it stays alive in the coroutine while the lookups run.
QCoro::Task<> MainPage::DeviceWatcher_Added(DeviceWatcher *, DeviceInformationPtr args)
{
    if (!args)
        co_return;
    // The page may be destroyed during either wait; the pointer then reads null and no member is
    // touched.
    QPointer<MainPage> self(this);
    const BluetoothLEDevicePtr device = co_await BluetoothLEDevice::FromIdAsync(args->Id());
    if (!self || !device)
        co_return;
    const GattDeviceServicesResult services = co_await device->GetGattServicesAsync();
    if (!self)
        co_return;
    for (const GattDeviceServicePtr &service : services.Services) {
        if (service && protoTypeServices->Guids.contains(service->Uuid())) {
            // Everything runs on the one event-loop thread, so the list changes here directly.
            deviceList->Add(args);
            // One match is enough; going on would add a device with two known services twice.
            break;
        }
    }
}

void MainPage::DeviceWatcher_Removed(DeviceWatcher *, DeviceInformationUpdate args)
{
    // Removals also come for devices that were never listed because no service matched; their
    // index is negative.
    const int index = deviceList->IndexOfId(args.Id());
    if (index >= 0)
        deviceList->RemoveAt(index);
}

// Pairs a device that can be paired and then opens it; one already paired opens at once. A device
// that is neither is left alone.
QCoro::Task<> MainPage::deviceListView_ItemClick(QObject *, ItemClickEventArgs e)
{
    const DeviceInformationPtr record = e.ClickedItem.value<DeviceInformationPtr>();
    if (!record || !record->Pairing())
        co_return;
    QPointer<MainPage> self(this);
    DeviceInformationPairing *pairing = record->Pairing();
    if (pairing->CanPair()) {
        // One pairing at a time: a second click (or a double click) while the relay is being
        // paired would start a competing pairing agent and could open the device page twice.
        if (pairingInProgress)
            co_return;
        DeviceInformationCustomPairing *custom = pairing->Custom();
        if (!custom)
            co_return;
        pairingInProgress = true;
        // Clears the flag however the coroutine ends, by return or by exception. It captures the
        // guarded pointer because the page may be gone by then.
        const auto pairingEnded = qScopeGuard([self] {
            if (self)
                self->pairingInProgress = false;
        });
        // The direct connection runs the handler inside the emit, so the request is accepted
        // before the emitter continues.
        const QMetaObject::Connection subscription =
            connect(custom, &DeviceInformationCustomPairing::PairingRequested, this,
                    &MainPage::CustomPairing_PairingRequested, Qt::DirectConnection);
        DevicePairingResult result;
        try {
            result = co_await custom->PairAsync(DevicePairingKinds::ConfirmOnly);
        } catch (...) {
            // The subscription must end on failure too, or the next attempt on the same object
            // would run the handler twice.
            disconnect(subscription);
            throw;
        }
        // Disconnecting by handle is a static call, so it is valid before the check that the page
        // still exists.
        disconnect(subscription);
        if (!self)
            co_return;
        // AlreadyPaired serves as well as Paired; any other status leaves the user on the list.
        if (result.Status == DevicePairingResultStatus::Paired || result.Status == DevicePairingResultStatus::AlreadyPaired) {
            // Null once the page was left during pairing, so a late result does not navigate. The
            // type is qualified because the plain name means the method here.
            if (Quenvale::Frame *frame = Frame())
                frame->Navigate(QStringLiteral("Quenvale::DevicePage"), QVariant::fromValue(record));
        }
    } else if (pairing->IsPaired()) {
        if (Quenvale::Frame *frame = Frame())
            frame->Navigate(QStringLiteral("Quenvale::DevicePage"), QVariant::fromValue(record));
    }
}

void MainPage::CustomPairing_PairingRequested(DeviceInformationCustomPairing *, DevicePairingRequestedEventArgs *args)
{
    // Accepts without asking the user, which suits the ConfirmOnly kind requested above.
    args->Accept();
}

} // namespace Quenvale
