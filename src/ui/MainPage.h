#pragma once

#include "Markup.h"
#include "Navigation.h"

#include "platform/Devices.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QListView;

namespace Quenvale {

class DeviceListModel;

// The discovery and pairing page: lists the Bluetooth LE devices around that offer one of the
// relay's services; a click pairs the device (confirm-only, accepted here) and opens it.
class MainPage : public Page
{
    Q_OBJECT
public:
    MainPage();
    ~MainPage() override;

    void InitializeComponent();
    // Stores the markup element with this connection identifier and wires its events; any other
    // identifier only marks the content as loaded.
    void Connect(int connectionId, QObject *target);

    void OnNavigatedTo(const NavigationEventArgs &e) override;
    void OnNavigatedFrom(const NavigationEventArgs &e) override;

    static const QList<ConnectionRow<MainPage>> &Connections();

    DeviceListModel *DeviceList() const { return deviceList; }
    QListView *DeviceListView() const { return deviceListView; }
    Platform::DeviceWatcher *Watcher() const { return deviceWatcher.get(); }
    // Says why nothing can be found while Bluetooth is unavailable; hidden otherwise.
    QLabel *BluetoothNote() const { return bluetoothNote; }
    static QString BluetoothNoteText(Platform::BluetoothAvailability availability);

private:
    friend struct MainPageWiring;

    QCoro::Task<> DeviceWatcher_Added(Platform::DeviceWatcher *sender, Platform::DeviceInformationPtr args);
    void DeviceWatcher_Removed(Platform::DeviceWatcher *sender, Platform::DeviceInformationUpdate args);
    QCoro::Task<> deviceListView_ItemClick(QObject *sender, ItemClickEventArgs e);
    void CustomPairing_PairingRequested(Platform::DeviceInformationCustomPairing *sender,
                                        Platform::DevicePairingRequestedEventArgs *args);

    QString describe(const Platform::DeviceInformation &record) const;
    void showAvailability(Platform::BluetoothAvailability availability);

    std::unique_ptr<Platform::DeviceWatcher> deviceWatcher;
    DeviceListModel *deviceList;
    std::optional<Code::ProtoTypeServices> protoTypeServices;
    ConverterResource *pairingConv = nullptr;
    ConverterResource *idConv = nullptr;
    QListView *deviceListView = nullptr;
    QLabel *bluetoothNote = nullptr;
    bool _contentLoaded = false;
    bool pairingInProgress = false;
};

} // namespace Quenvale
