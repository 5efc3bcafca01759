#include "SensorsViewModel.h"

#include "DisplayText.h"

#include "platform/Background.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FireAndForget.h"
#include "platform/Formatting.h"
#include "platform/Guid.h"
#include "platform/Storage.h"
#include "platform/qt/CoreDispatcher.h"
#include "platform/qt/QtShell.h"
#include "sensor_link/Commands.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>

namespace Quenvale::Code {

using namespace Quenvale::Platform;
using namespace std::chrono_literals;
using namespace Quenvale::Code::DisplayText;

namespace {

// The 66 names that every tick announces, in their order.
const std::array<const char *, 66> AnnouncedNames = {
    "Freq", "RmsA", "RmsB", "RmsC", "AmpA", "AmpB", "AmpC",
    "Bit0Checked", "Bit1Checked", "Bit2Checked", "Bit3Checked", "Bit4Checked", "Bit5Checked",
    "Bit6Checked", "Bit7Checked", "Bit8Checked", "Bit9Checked", "Bit10Checked", "Bit11Checked",
    "Bit12Checked", "Bit13Checked", "Bit14Checked", "Bit15Checked",
    "ErrorLoadChecked", "ErrorUI_imbalanceChecked", "ErrorEvenDistributionChecked",
    "ShiftAB", "ShiftAC",
    "RmsIA", "RmsIB", "RmsIC",
    "RTC", "Cntr",
    "ShiftUIA", "ShiftUIB", "ShiftUIC",
    "LoadCoeff", "UI_imbalance", "EvenDistributionCoeff",
    "ParamRMS", "ParamThresholdLow", "ParamThresholdHigh", "ParamHysteresis", "ParamPhasesSequence",
    "ParamPhasesImbalance", "ParamDeviation", "ParamReleType", "ParamIprimary", "ParamIsecondary",
    "ParamLoadCoeff", "ParamUI_imbalance", "ParamEvenDistributionCoeff",
    "ParamTThresholdLow", "ParamTThresholdHigh", "ParamTPhasesSequence", "ParamTPhasesImbalance",
    "ParamTDeviation", "ParamTNoPhase", "ParamTArchive", "ParamTLoadCoeff", "ParamTUI_imbalance",
    "ParamTEvenDistributionCoeff",
    "Version", "VersionBLE", "IsErrArchive", "IsMotorController",
};

QString reasonOf(const std::exception &e)
{
    if (const auto *platform = dynamic_cast<const PlatformError *>(&e))
        return platform->message();
    return QString::fromUtf8(e.what());
}

template<typename Channel>
QCoro::Task<> writeOne(std::shared_ptr<Channel> channel, QByteArray message)
{
    co_await channel->WriteData(std::move(message));
}

// The text lines of one of the two archives.
const ArchiveLines &archiveLines(const ProtoTypeArchiveDevice &archive, bool errorArchive)
{
    return errorArchive ? archive.ErrArchive() : archive.Archive();
}

// A file the saving made but could not fill goes again: no empty copy is left looking like the
// archive. Anything that did get content is kept.
void removeIfEmpty(const StorageFilePtr &file)
{
    if (file && QFileInfo(file->Path()).isFile() && QFileInfo(file->Path()).size() == 0)
        QFile::remove(file->Path());
}

SensorsViewModel::FileBytes startFileBytes(ArchiveLines text)
{
    return SensorsViewModel::FileBytes{text, startInBackground([text] { return text.toUtf8Lines(); })};
}

// The bytes of the text as it stands now (what FileIO::WriteLinesAsync writes of its lines), made
// on a worker thread; those made beforehand when it is still the same text.
QCoro::Task<QByteArray> fileBytesOf(const ProtoTypeArchiveDevice &archive, bool errorArchive, SensorsViewModel::FileBytes &made)
{
    if (!made.bytes.isValid() || !made.text.isSameTextAs(archiveLines(archive, errorArchive)))
        made = startFileBytes(archiveLines(archive, errorArchive));
    QFuture<QByteArray> bytes = made.bytes;
    co_return co_await bytes;
}

} // namespace

// Holds the archive channel, so it finishes even when the page is gone.
// (Temporaries inside co_await expressions are kept out: g++ 12 mishandles some of them.)
QCoro::Task<> SensorsViewModel::SaveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, bool errorArchive,
                                         FileBytes made)
{
    const CreationCollisionOption unique = CreationCollisionOption::GenerateUniqueName;
    QString localFailure;
    bool localFailed = false;
    StorageFilePtr localFile;
    try {
        // The bytes are made before the file exists: no empty file is there to be seen meanwhile.
        QByteArray content = co_await fileBytesOf(*archive, errorArchive, made);
        StorageFolderPtr local = ApplicationData::Current().LocalFolder();
        localFile = co_await local->CreateFileAsync(fileName, unique);
        co_await localFile->writeAll(std::move(content));
    } catch (const std::exception &e) {
        localFailed = true;
        localFailure = reasonOf(e);
        removeIfEmpty(localFile);
    }
    if (localFailed) {
        // The file the user asked for does not exist: say so, and why.
        MessageDialog failure(NotSavedPrefix + fileName + QStringLiteral(": ") + localFailure);
        co_await failure.ShowAsync();
        co_return;
    }

    FolderPicker picker;
    picker.SuggestedStartLocation = PickerLocationId::DocumentsLibrary;
    picker.FileTypeFilter.append(QStringLiteral(".csv"));
    StorageFolderPtr folder = co_await picker.PickSingleFolderAsync();
    if (!folder)
        co_return;
    StorageFilePtr file;
    bool written = false;
    try {
        QByteArray content = co_await fileBytesOf(*archive, errorArchive, made);
        file = co_await folder->CreateFileAsync(fileName, unique);
        co_await file->writeAll(std::move(content));
        written = true;
        // The name the file really got: made unique or shortened, it may not be the one asked for.
        MessageDialog saved(file->Name() + SavedSuffix);
        co_await saved.ShowAsync();
    } catch (...) {
        // A folder that cannot take the file is dropped quietly; the local copy stays.
        if (!written)
            removeIfEmpty(file);
    }
}

void SensorsViewModel::SaveArchiveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, FileBytes made)
{
    fireAndForget(SaveFiles(std::move(archive), std::move(fileName), false, std::move(made)), QStringLiteral("saving the archive"));
}

void SensorsViewModel::SaveErrArchiveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, FileBytes made)
{
    fireAndForget(SaveFiles(std::move(archive), std::move(fileName), true, std::move(made)),
                  QStringLiteral("saving the error archive"));
}

SensorsViewModel::SensorsViewModel(DeviceInformationPtr info, QObject *parent)
    : QObject(parent)
    , timer(new DispatcherTimer(this))
    , device(std::move(info))
{
    location_write = QString();
    // Archives are saved through the shell services; the Qt ones unless someone installed others.
    if (!hasShellBackend())
        installQtShellBackend();
    InitializeChart();
    InitializeErrChart();
}

SensorsViewModel::~SensorsViewModel()
{
    if (watcher)
        disconnect(watcher.get(), nullptr, this, nullptr);
    // Gone without Dispose (the page forgot, or its owner went first): the relay must not go on
    // notifying into nowhere. The channels' pending switch-offs hold only what they need.
    if (!disposed)
        Dispose();
}

// ---- Connection ----

void SensorsViewModel::StartReceivingData()
{
    fireAndForget(StartReceivingDataAsync(), QStringLiteral("opening the relay"));
}

QCoro::Task<> SensorsViewModel::StartReceivingDataAsync()
{
    if (!device)
        co_return;
    QPointer<SensorsViewModel> self(this);
    const QString deviceId = device->Id();
    BluetoothLEDevicePtr opened = co_await BluetoothLEDevice::FromIdAsync(deviceId);
    // Disposed while opening, or no such relay: the start ends here.
    if (!self || disposed || !opened)
        co_return;
    leDevice = opened;
    leDevice->SetConnectionLostHandler([self] {
        if (self)
            self->LeDevice_ConnectionLost();
    });

    const QString query = QStringLiteral("(System.DeviceInterface.Bluetooth.DeviceAddress:=\"")
        + QString::number(leDevice->BluetoothAddress(), 16).toUpper() + QStringLiteral("\")");
    watcher = DeviceInformation::CreateWatcher(query);
    connect(watcher.get(), &DeviceWatcher::Added, this, &SensorsViewModel::Watcher_Added);
    connect(watcher.get(), &DeviceWatcher::Removed, this, &SensorsViewModel::Watcher_Removed);
    watcher->Start();

    timer->SetInterval(500ms);
    connect(timer, &DispatcherTimer::Tick, this, &SensorsViewModel::Timer_Tick, Qt::UniqueConnection);
    timer->Start();

    Name = device->Name();
    Id = device->Id();
    Announce(QStringLiteral("Name"));
    Announce(QStringLiteral("Id"));
}

void SensorsViewModel::StopReceivingData()
{
    timer->Stop();
    if (watcher)
        watcher->Stop();
}

void SensorsViewModel::Dispose()
{
    disposed = true;
    if (leDevice)
        leDevice->SetConnectionLostHandler({});
    timer->Stop();
    if (watcher)
        watcher->Stop();
    if (protoType)
        protoType->Dispose();
    if (protoTypeArchive)
        protoTypeArchive->Dispose();
    if (protoTypeLocation)
        protoTypeLocation->Dispose();
}

void SensorsViewModel::Watcher_Added(DeviceWatcher *, DeviceInformationPtr args)
{
    fireAndForget(Watcher_AddedAsync(std::move(args)), QStringLiteral("opening a service of the relay"));
}

QCoro::Task<> SensorsViewModel::Watcher_AddedAsync(DeviceInformationPtr args)
{
    if (!args)
        co_return;
    QPointer<SensorsViewModel> self(this);
    const QString interfaceId = args->Id();
    GattDeviceServicePtr service = co_await GattDeviceService::FromIdAsync(interfaceId);
    if (!self || disposed || !service)
        co_return;
    const QString uuid = guidText(service->Uuid());
    if (uuid == ProtoTypeUUIDs::UUID_DATA_SERVICE)
        fireAndForget(InitializeProtoType(service), QStringLiteral("setting up the live-data service"));
    else if (uuid == ProtoTypeUUIDs::UUID_ARCH_SERVICE)
        fireAndForget(InitializeProtoTypeArchive(service), QStringLiteral("setting up the archive service"));
    else if (uuid == ProtoTypeUUIDs::UUID_LOC_SERVICE)
        fireAndForget(InitializeProtoTypeLocation(service), QStringLiteral("setting up the location service"));
}

void SensorsViewModel::Watcher_Removed(DeviceWatcher *, DeviceInformationUpdate)
{
}

void SensorsViewModel::Timer_Tick()
{
    UpdateAllData();
}

void SensorsViewModel::LeDevice_ConnectionLost()
{
    // The relay does not go on with a burst after the link is back: what was asked is lost.
    EndUnfinishedDownloads();
}

void SensorsViewModel::EndUnfinishedDownloads()
{
    const bool archive = archiveAwaited;
    const bool errArchive = errArchiveAwaited;
    archiveAwaited = false;
    errArchiveAwaited = false;
    if (archive)
        Q_EMIT ArchiveLost();
    if (errArchive)
        Q_EMIT ErrArchiveLost();
}

// A replaced notifying channel is switched off and dropped, so only one set of handlers decodes.
template<typename Channel>
static void replaceChannel(std::shared_ptr<Channel> &field, std::shared_ptr<Channel> channel)
{
    if (field) {
        QObject::disconnect(field.get(), &SensorBase::DataReceived, nullptr, nullptr);
        field->Dispose();
    }
    field = std::move(channel);
}

template<typename Channel, typename WriteChannel>
QCoro::Task<> SensorsViewModel::SetUpService(GattDeviceServicePtr service, std::shared_ptr<Channel> SensorsViewModel::*channelField,
                                             std::shared_ptr<WriteChannel> SensorsViewModel::*writeField, DataHandler handler,
                                             void (SensorsViewModel::*stored)(), void (SensorsViewModel::*ready)(),
                                             QString switchingOff)
{
    QPointer<SensorsViewModel> self(this);
    auto channel = std::make_shared<Channel>(service);
    replaceChannel(this->*channelField, channel);
    if (stored)
        (this->*stored)();
    co_await channel->EnableNotifications();
    if (!self) {
        // Destroyed meanwhile without being disposed: nobody else would switch these off.
        channel->Dispose();
        co_return;
    }
    if (this->*channelField != channel)
        co_return;
    if (disposed) {
        // Disposal came while notifications were being switched on.
        fireAndForget(channel->DisableNotifications(), switchingOff);
        co_return;
    }
    this->*writeField = std::make_shared<WriteChannel>(service);
    connect(channel.get(), &SensorBase::DataReceived, this, handler);
    if (ready)
        (this->*ready)();
}

QCoro::Task<> SensorsViewModel::InitializeProtoType(GattDeviceServicePtr service)
{
    return SetUpService(std::move(service), &SensorsViewModel::protoType, &SensorsViewModel::protoTypeWr,
                        &SensorsViewModel::UpdateData, &SensorsViewModel::ForgetParameters,
                        &SensorsViewModel::LiveChannelSetUp, QStringLiteral("switching live-data notifications off"));
}

QCoro::Task<> SensorsViewModel::InitializeProtoTypeArchive(GattDeviceServicePtr service)
{
    // A download asked of the replaced channel is not finished on the new one.
    return SetUpService(std::move(service), &SensorsViewModel::protoTypeArchive, &SensorsViewModel::protoTypeArchiveWr,
                        &SensorsViewModel::UpdateArchive, &SensorsViewModel::EndUnfinishedDownloads, nullptr,
                        QStringLiteral("switching archive notifications off"));
}

QCoro::Task<> SensorsViewModel::InitializeProtoTypeLocation(GattDeviceServicePtr service)
{
    return SetUpService(std::move(service), &SensorsViewModel::protoTypeLocation, &SensorsViewModel::protoTypeLocationWr,
                        &SensorsViewModel::UpdateLocation, nullptr, nullptr,
                        QStringLiteral("switching location notifications off"));
}

void SensorsViewModel::ForgetParameters()
{
    parametersRead = motorParametersRead = tParametersRead = motorTParametersRead = false;
}

void SensorsViewModel::LiveChannelSetUp()
{
    RequestVersion();
    RequestIdentificator();
    Q_EMIT LiveChannelReady();
}

void SensorsViewModel::UpdateData(SensorBase *, const DataReceivedEventArgs &e)
{
    if (!protoType)
        return;
    const QByteArray data = e.Data();
    protoType->SetData(data);
    if (!ProtoTypeDevice::Decodes(data))
        return;
    // An answer's type is the code of the request it answers.
    bool *read = nullptr;
    switch (quint8(data.at(0))) {
    case Commands::RequestParameters: read = &parametersRead; break;
    case Commands::RequestMotorParameters: read = &motorParametersRead; break;
    case Commands::RequestTParameters: read = &tParametersRead; break;
    case Commands::RequestMotorTParameters: read = &motorTParametersRead; break;
    default: return;
    }
    *read = true;
    Q_EMIT ParametersReceived();
}

bool SensorsViewModel::HasParameters() const
{
    return protoType && parametersRead && (motorParametersRead || !IsMotorController());
}

bool SensorsViewModel::HasTParameters() const
{
    return protoType && tParametersRead && (motorTParametersRead || !IsMotorController());
}

void SensorsViewModel::UpdateLocation(SensorBase *, const DataReceivedEventArgs &e)
{
    if (protoTypeLocation)
        protoTypeLocation->SetData(e.Data());
}

// ---- Announcements ----

bool SensorsViewModel::HasPropertyChangedHandlers() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&SensorsViewModel::PropertyChanged);
    return isSignalConnected(signal);
}

void SensorsViewModel::Announce(const QString &name)
{
    if (HasPropertyChangedHandlers())
        Q_EMIT PropertyChanged(name);
}

void SensorsViewModel::UpdateAllData()
{
    if (protoType && HasPropertyChangedHandlers()) {
        for (const char *name : AnnouncedNames)
            Announce(QString::fromLatin1(name));
        Q_EMIT MeasurementsChanged();
    }
    if (protoTypeArchive && HasPropertyChangedHandlers()) {
        Announce(QStringLiteral("Progress"));
        Announce(QStringLiteral("ErrProgress"));
    }
    if (protoTypeLocation && HasPropertyChangedHandlers())
        Announce(QStringLiteral("Location"));
}

// ---- Live display properties ----

QString SensorsViewModel::number(qint64 value)
{
    return wholeNumber(value);
}

#define QUENVALE_LIVE_NUMBER(name) \
    QString SensorsViewModel::name() const { return protoType ? number(protoType->name()) : NotAvailable; }
#define QUENVALE_LIVE_VOLTS(name) \
    QString SensorsViewModel::name() const { return protoType ? volts(protoType->name()) : NotAvailable; }
#define QUENVALE_LIVE_AMPERES(name) \
    QString SensorsViewModel::name() const { return protoType ? amperes(protoType->name()) : NotAvailable; }

QUENVALE_LIVE_NUMBER(Status)
QUENVALE_LIVE_NUMBER(Freq)
QUENVALE_LIVE_VOLTS(RmsA)
QUENVALE_LIVE_VOLTS(RmsB)
QUENVALE_LIVE_VOLTS(RmsC)
QUENVALE_LIVE_VOLTS(AmpA)
QUENVALE_LIVE_VOLTS(AmpB)
QUENVALE_LIVE_VOLTS(AmpC)
QUENVALE_LIVE_AMPERES(RmsIA)
QUENVALE_LIVE_AMPERES(RmsIB)
QUENVALE_LIVE_AMPERES(RmsIC)
QUENVALE_LIVE_NUMBER(ShiftAB)
QUENVALE_LIVE_NUMBER(ShiftAC)
QUENVALE_LIVE_NUMBER(ShiftUIA)
QUENVALE_LIVE_NUMBER(ShiftUIB)
QUENVALE_LIVE_NUMBER(ShiftUIC)
QUENVALE_LIVE_NUMBER(Cntr)
QUENVALE_LIVE_NUMBER(UI_imbalance)

QUENVALE_LIVE_NUMBER(ParamRMS)
QUENVALE_LIVE_NUMBER(ParamThresholdLow)
QUENVALE_LIVE_NUMBER(ParamThresholdHigh)
QUENVALE_LIVE_NUMBER(ParamHysteresis)
QUENVALE_LIVE_NUMBER(ParamPhasesSequence)
QUENVALE_LIVE_NUMBER(ParamPhasesImbalance)
QUENVALE_LIVE_NUMBER(ParamDeviation)
QUENVALE_LIVE_NUMBER(ParamIprimary)
QUENVALE_LIVE_NUMBER(ParamIsecondary)
QUENVALE_LIVE_NUMBER(ParamLoadCoeff)
QUENVALE_LIVE_NUMBER(ParamUI_imbalance)
QUENVALE_LIVE_NUMBER(ParamEvenDistributionCoeff)
QUENVALE_LIVE_NUMBER(ParamTThresholdLow)
QUENVALE_LIVE_NUMBER(ParamTThresholdHigh)
QUENVALE_LIVE_NUMBER(ParamTPhasesSequence)
QUENVALE_LIVE_NUMBER(ParamTPhasesImbalance)
QUENVALE_LIVE_NUMBER(ParamTNoPhase)
QUENVALE_LIVE_NUMBER(ParamTDeviation)
QUENVALE_LIVE_NUMBER(ParamTArchive)
QUENVALE_LIVE_NUMBER(ParamTLoadCoeff)
QUENVALE_LIVE_NUMBER(ParamTUI_imbalance)
QUENVALE_LIVE_NUMBER(ParamTEvenDistributionCoeff)

#undef QUENVALE_LIVE_NUMBER
#undef QUENVALE_LIVE_VOLTS
#undef QUENVALE_LIVE_AMPERES

QString SensorsViewModel::LoadCoeff() const
{
    return protoType ? number(protoType->LoadCoeff()) + QStringLiteral(" %") : NotAvailable;
}

QString SensorsViewModel::EvenDistributionCoeff() const
{
    return protoType ? number(protoType->EvenDistributionCoeff()) + QStringLiteral(" %") : NotAvailable;
}

QString SensorsViewModel::RTC() const
{
    if (!protoType)
        return NotAvailable;
    const std::array<quint8, 6> &b = protoType->RTC();
    const std::optional<DateTime> clock = DateTime::FromParts(2000 + b[0], b[1], b[2], b[3], b[4], b[5]);
    if (!clock)
        return NotAvailable;
    return formatGeneralDateTime(*clock);
}

std::optional<bool> SensorsViewModel::BitChecked(int bit) const
{
    if (!protoType || bit < 0 || bit > 15)
        return std::nullopt;
    return ((protoType->Status() >> bit) & 1) != 0;
}

std::optional<bool> SensorsViewModel::ErrorLoadChecked() const
{
    if (!protoType)
        return std::nullopt;
    return (protoType->Status2() & 0x1) != 0;
}

std::optional<bool> SensorsViewModel::ErrorUI_imbalanceChecked() const
{
    if (!protoType)
        return std::nullopt;
    return (protoType->Status2() & 0x2) != 0;
}

std::optional<bool> SensorsViewModel::ErrorEvenDistributionChecked() const
{
    if (!protoType)
        return std::nullopt;
    return (protoType->Status2() & 0x4) != 0;
}

QString SensorsViewModel::Version() const
{
    if (!protoType)
        return NotAvailable;
    const Code::Version v = protoType->Version();
    return number(v.HiMeasurementBoard()) + QLatin1Char('.') + number(v.LoMeasurementBoard());
}

QString SensorsViewModel::VersionBLE() const
{
    if (!protoType)
        return NotAvailable;
    const Code::Version v = protoType->Version();
    return number(v.HiBTBoard()) + QLatin1Char('.') + number(v.LoBTBoard());
}

bool SensorsViewModel::IsMotorController() const
{
    return protoType && VersionControl::IsMotorController(protoType->Identificator());
}

bool SensorsViewModel::IsErrArchive() const
{
    return protoType && VersionControl::IsErrorArchiveAvailable(protoType->Identificator(), protoType->Version());
}

int SensorsViewModel::Progress() const
{
    return protoTypeArchive ? protoTypeArchive->GetProgress() : 0;
}

int SensorsViewModel::ErrProgress() const
{
    return protoTypeArchive ? protoTypeArchive->GetErrProgress() : 0;
}

QString SensorsViewModel::Location() const
{
    return protoTypeLocation ? protoTypeLocation->Location : NotAvailable;
}

QList<Measurement> SensorsViewModel::GetMeasurementsA() const { return protoType ? protoType->MeasurementsA() : QList<Measurement>(); }
QList<Measurement> SensorsViewModel::GetMeasurementsB() const { return protoType ? protoType->MeasurementsB() : QList<Measurement>(); }
QList<Measurement> SensorsViewModel::GetMeasurementsC() const { return protoType ? protoType->MeasurementsC() : QList<Measurement>(); }
QList<Measurement> SensorsViewModel::GetMeasurementsRMSA() const { return protoType ? protoType->MeasurementsRMSA() : QList<Measurement>(); }
QList<Measurement> SensorsViewModel::GetMeasurementsRMSB() const { return protoType ? protoType->MeasurementsRMSB() : QList<Measurement>(); }
QList<Measurement> SensorsViewModel::GetMeasurementsRMSC() const { return protoType ? protoType->MeasurementsRMSC() : QList<Measurement>(); }

QString SensorsViewModel::ParamReleType() const
{
    if (!protoType)
        return NotAvailable;
    return releType(protoType->ParamReleType());
}

// ---- Commands ----

QByteArray SensorsViewModel::ParametersMessage() const
{
    return Commands::ParametersBlock({
        .rms = paramsRMS_write,
        .thresholdLow = thresholdLow_write,
        .thresholdHigh = thresholdHigh_write,
        .hysteresis = hysteresis_write,
        .phasesSequence = phasesSequence_write,
        .phasesImbalance = phasesImbalance_write,
        .deviation = deviation_write,
        .releType = releType_write,
        .iprimary = iprimary_write,
        .isecondary = isecondary_write,
    });
}

QByteArray SensorsViewModel::MotorParametersMessage() const
{
    return Commands::MotorParametersBlock({
        .loadCoeff = loadCoeff_write,
        .uiImbalance = ui_imbalance_write,
        .evenDistributionCoeff = evenDistributionCoeff_write,
    });
}

QByteArray SensorsViewModel::TParametersMessage() const
{
    return Commands::TParametersBlock({
        .thresholdLow = tThresholdLow_write,
        .thresholdHigh = tThresholdHigh_write,
        .phasesSequence = tPhasesSequence_write,
        .phasesImbalance = tPhasesImbalance_write,
        .noPhase = tNoPhase_write,
        .deviation = tDeviation_write,
        .archive = tArchive_write,
    });
}

QByteArray SensorsViewModel::MotorTParametersMessage() const
{
    return Commands::MotorTParametersBlock({
        .loadCoeff = tLoadCoeff_write,
        .uiImbalance = tUI_imbalance_write,
        .evenDistributionCoeff = tEvenDistributionCoeff_write,
    });
}

QByteArray SensorsViewModel::ClockMessage(const QDateTime &localNow)
{
    return Commands::ClockBlock(localNow);
}

QByteArray SensorsViewModel::LocationMessage() const
{
    return Commands::LocationText(location_write);
}

QCoro::Task<> SensorsViewModel::SendTwoMessages(QByteArray first, Second second)
{
    std::shared_ptr<ProtoTypeWriteDevice> channel = protoTypeWr;
    if (!channel)
        co_return;
    QPointer<SensorsViewModel> self(this);
    co_await channel->WriteData(std::move(first));
    // The identification may have arrived during the first write.
    if (!self || !IsMotorController())
        co_return;
    QByteArray message;
    switch (second) {
    case Second::RequestParameters: message = Commands::Request(Commands::RequestMotorParameters); break;
    case Second::WriteParameters: message = MotorParametersMessage(); break;
    case Second::RequestTParameters: message = Commands::Request(Commands::RequestMotorTParameters); break;
    case Second::WriteTParameters: message = MotorTParametersMessage(); break;
    }
    if (protoTypeWr)
        channel = protoTypeWr;
    co_await channel->WriteData(std::move(message));
}

void SensorsViewModel::RequestParameters()
{
    if (protoTypeWr)
        fireAndForget(SendTwoMessages(Commands::Request(Commands::RequestParameters), Second::RequestParameters), QStringLiteral("requesting the parameters"));
}

void SensorsViewModel::WriteParameters()
{
    if (protoTypeWr)
        fireAndForget(SendTwoMessages(ParametersMessage(), Second::WriteParameters), QStringLiteral("writing the parameters"));
}

void SensorsViewModel::RequestTParameters()
{
    if (protoTypeWr)
        fireAndForget(SendTwoMessages(Commands::Request(Commands::RequestTParameters), Second::RequestTParameters), QStringLiteral("requesting the time parameters"));
}

void SensorsViewModel::WriteTParameters()
{
    if (protoTypeWr)
        fireAndForget(SendTwoMessages(TParametersMessage(), Second::WriteTParameters), QStringLiteral("writing the time parameters"));
}

void SensorsViewModel::WriteRTC()
{
    if (protoTypeWr)
        fireAndForget(writeOne(protoTypeWr, ClockMessage(DateTime::Now().ToQDateTime())), QStringLiteral("setting the clock"));
}

void SensorsViewModel::RequestVersion()
{
    if (protoTypeWr)
        fireAndForget(writeOne(protoTypeWr, Commands::Request(Commands::RequestVersion)), QStringLiteral("requesting the version"));
}

void SensorsViewModel::RequestIdentificator()
{
    if (protoTypeWr)
        fireAndForget(writeOne(protoTypeWr, Commands::Request(Commands::RequestIdentificator)), QStringLiteral("requesting the identification"));
}

void SensorsViewModel::WriteLocation()
{
    if (protoTypeLocationWr)
        fireAndForget(writeOne(protoTypeLocationWr, LocationMessage()), QStringLiteral("writing the location"));
}

// ---- Archive downloads ----

QCoro::Task<> SensorsViewModel::StartArchiveDownload(bool errorArchive)
{
    std::shared_ptr<ProtoTypeArchiveWriteDevice> channel = protoTypeArchiveWr;
    if (!channel)
        co_return;
    if (protoTypeArchive) {
        if (errorArchive)
            protoTypeArchive->ReadErrArchive();
        else
            protoTypeArchive->ReadArchive();
        // From here on this archive's completion is awaited, even one whose predecessor's pass failed.
        SetAwaited(errorArchive, true);
    }
    QByteArray first = Commands::Request(errorArchive ? Commands::ArmErrArchive : Commands::ArmArchive);
    QByteArray second = Commands::Request(errorArchive ? Commands::ReadErrArchive : Commands::ReadArchive);
    co_await channel->WriteData(first);
    // A precise timer never fires early: the second command goes out 50 ms after the first at
    // the soonest.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.setInterval(50ms);
    pause.start();
    co_await pause;
    co_await channel->WriteData(second);
}

void SensorsViewModel::StartReadArchive()
{
    if (protoTypeArchiveWr)
        fireAndForget(StartArchiveDownload(false), QStringLiteral("starting the archive download"));
}

void SensorsViewModel::StartReadErrArchive()
{
    if (protoTypeArchiveWr)
        fireAndForget(StartArchiveDownload(true), QStringLiteral("starting the error archive download"));
}

void SensorsViewModel::StopReadArchive()
{
    if (protoTypeArchiveWr)
        fireAndForget(writeOne(protoTypeArchiveWr, Commands::Request(Commands::StopArchive)), QStringLiteral("stopping the archive download"));
}

void SensorsViewModel::StopReadErrArchive()
{
    if (protoTypeArchiveWr)
        fireAndForget(writeOne(protoTypeArchiveWr, Commands::Request(Commands::StopErrArchive)), QStringLiteral("stopping the error archive download"));
}

void SensorsViewModel::UpdateArchive(SensorBase *, const DataReceivedEventArgs &e)
{
    fireAndForget(UpdateArchiveAsync(e.Data()), QStringLiteral("handling an archive notification"));
}

QCoro::Task<> SensorsViewModel::UpdateArchiveAsync(QByteArray data)
{
    if (!protoTypeArchive)
        co_return;
    // Only the completion of a download started here and not yet passed is taken. Any other
    // (unasked, or repeated while its download is being passed) is not even decoded: it would
    // rebuild the text without its first line, make files and open the picker.
    if (const std::optional<bool> errorArchive = completionOf(data); errorArchive && !IsAwaited(*errorArchive)) {
        qWarning().noquote() << "Quenvale: the relay sent"
                             << (*errorArchive ? "an error archive" : "an archive")
                             << "completion for no download under way; ignored";
        co_return;
    }
    // Without a live-data channel the relay's identification is unknown: all zeros (short form).
    const Code::Identificator identificator = protoType ? protoType->Identificator() : Code::Identificator();
    protoTypeArchive->SetData(std::move(data), identificator);
    labelMaker.Follow(protoTypeArchive->MeasurementsVoltage());
    errLabelMaker.Follow(protoTypeArchive->ErrMeasurementsVoltage());
    QPointer<SensorsViewModel> self(this);
    if (archiveAwaited && protoTypeArchive->IsComplete()) {
        co_await ArchiveCompletionPass(false);
        if (!self)
            co_return;
    }
    // A failed measurement pass does not keep the error archive of the same notification from its own.
    if (errArchiveAwaited && protoTypeArchive && protoTypeArchive->IsErrComplete())
        co_await ArchiveCompletionPass(true);
}

std::optional<bool> SensorsViewModel::completionOf(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    if (quint8(data.at(0)) == 0x23)
        return false;
    if (quint8(data.at(0)) == 0x33)
        return true;
    return std::nullopt;
}

bool SensorsViewModel::IsAwaited(bool errorArchive) const
{
    return errorArchive ? errArchiveAwaited : archiveAwaited;
}

void SensorsViewModel::SetAwaited(bool errorArchive, bool awaited)
{
    if (errorArchive)
        errArchiveAwaited = awaited;
    else
        archiveAwaited = awaited;
}

QString SensorsViewModel::PrepareCompletion(ProtoTypeArchiveDevice &archive, bool errorArchive)
{
    // The name comes first: the first line must not change it.
    const QString deviceName = Name;
    const QString fileName = errorArchive ? archive.ErrArchiveName(deviceName) : archive.ArchiveName(deviceName);
    if (errorArchive)
        archive.AddNameToErrArchive(deviceName);
    else
        archive.AddNameToArchive(deviceName);
    return fileName;
}

QCoro::Task<> SensorsViewModel::ArchiveCompletionPass(bool errorArchive)
{
    std::shared_ptr<ProtoTypeArchiveDevice> archive = protoTypeArchive;
    QPointer<SensorsViewModel> self(this);
    // Passed once: no later notification passes this download again, even when this pass fails.
    SetAwaited(errorArchive, false);
    const QString fileName = PrepareCompletion(*archive, errorArchive);
    // The file's bytes and the labels are made on worker threads, most labels already while the
    // records came; the event loop goes on meanwhile.
    FileBytes made = startFileBytes(archiveLines(*archive, errorArchive));
    const QList<DateTime> timestamps = errorArchive ? archive->GetErrTimestamps() : archive->GetTimestamps();
    const QLocale locale;
    QStringList labels = co_await (errorArchive ? errLabelMaker : labelMaker).Labels(timestamps, locale);
    // Without the view model there is nothing to chart, but the archive is still saved.
    if (self) {
        if (errorArchive)
            m_errLabels = std::move(labels);
        else
            m_labels = std::move(labels);
    }

    std::function<void()> fill = [self, errorArchive]() {
        if (!self)
            return;
        if (errorArchive)
            self->FillErrArchiveCharts();
        else
            self->FillArchiveCharts();
    };
    std::function<void()> save = [archive, fileName, errorArchive, made]() {
        if (errorArchive)
            SaveErrArchiveFiles(archive, fileName, made);
        else
            SaveArchiveFiles(archive, fileName, made);
    };
    const CoreDispatcherPriority normal = CoreDispatcherPriority::Normal;
    bool failed = false;
    QString failure;
    try {
        co_await mainViewDispatcher().RunAsync(normal, fill);
        // Saved even when the page has gone meanwhile: the archive is not lost with it.
        co_await mainViewDispatcher().RunAsync(normal, save);
    } catch (const std::exception &e) {
        failed = true;
        failure = reasonOf(e);
    }
    if (failed) {
        // The pass ends here and its flag stays set, as after any failure of the pass.
        reportEscape(errorArchive ? QStringLiteral("completing the error archive") : QStringLiteral("completing the archive"),
                     failure);
        co_return;
    }
    if (!self)
        co_return;
    if (errorArchive)
        archive->ClearIsErrComplete();
    else
        archive->ClearIsComplete();
}

// ---- Archive charts ----

namespace {
// Three empty phase series, titled for the legend.
Platform::SeriesCollection *makeSeriesCollection(QObject *parent)
{
    auto *collection = new Platform::SeriesCollection(parent);
    for (const QString &title : SeriesTitles) {
        auto *series = new LineSeries;
        series->SetTitle(title);
        series->SetValues(ChartValues());
        collection->Add(series);
    }
    return collection;
}
} // namespace

void SensorsViewModel::InitializeChart()
{
    m_seriesCollection = makeSeriesCollection(this);
    m_yFormatter = voltageLabel;
    m_seriesCollectionCurrent = makeSeriesCollection(this);
    m_yFormatterCurrent = currentLabel;
    Announce(QStringLiteral("YFormatter"));
    Announce(QStringLiteral("YFormatterCurrent"));
    Announce(QStringLiteral("Labels"));
    Announce(QStringLiteral("SeriesCollection"));
    Announce(QStringLiteral("SeriesCollectionCurrent"));
}

void SensorsViewModel::InitializeErrChart()
{
    m_seriesCollectionErr = makeSeriesCollection(this);
    m_yFormatterErr = voltageLabel;
    m_seriesCollectionErrCurrent = makeSeriesCollection(this);
    m_yFormatterErrCurrent = currentLabel;
    Announce(QStringLiteral("YFormatterErr"));
    Announce(QStringLiteral("YFormatterErrCurrent"));
    Announce(QStringLiteral("ErrLabels"));
    Announce(QStringLiteral("SeriesCollectionErr"));
    Announce(QStringLiteral("SeriesCollectionErrCurrent"));
}

namespace {
void fillSeries(Platform::SeriesCollection *collection, int position, QList<double> values)
{
    if (collection && position < collection->Count())
        collection->at(position)->SetValues(ChartValues(std::move(values)));
}
} // namespace

void SensorsViewModel::FillArchiveCharts()
{
    if (const std::shared_ptr<ProtoTypeArchiveDevice> archive = protoTypeArchive) {
        fillSeries(m_seriesCollection, 0, archive->GetRMSA());
        fillSeries(m_seriesCollection, 1, archive->GetRMSB());
        fillSeries(m_seriesCollection, 2, archive->GetRMSC());
        fillSeries(m_seriesCollectionCurrent, 0, archive->GetRmsIA());
        fillSeries(m_seriesCollectionCurrent, 1, archive->GetRmsIB());
        fillSeries(m_seriesCollectionCurrent, 2, archive->GetRmsIC());
    }
    Announce(QStringLiteral("Labels"));
    Q_EMIT ArchiveChanged();
}

void SensorsViewModel::FillErrArchiveCharts()
{
    if (const std::shared_ptr<ProtoTypeArchiveDevice> archive = protoTypeArchive) {
        fillSeries(m_seriesCollectionErr, 0, archive->GetErrRMSA());
        fillSeries(m_seriesCollectionErr, 1, archive->GetErrRMSB());
        fillSeries(m_seriesCollectionErr, 2, archive->GetErrRMSC());
        fillSeries(m_seriesCollectionErrCurrent, 0, archive->GetErrRmsIA());
        fillSeries(m_seriesCollectionErrCurrent, 1, archive->GetErrRmsIB());
        fillSeries(m_seriesCollectionErrCurrent, 2, archive->GetErrRmsIC());
    }
    Announce(QStringLiteral("ErrLabels"));
    Q_EMIT ErrArchiveChanged();
}

} // namespace Quenvale::Code
