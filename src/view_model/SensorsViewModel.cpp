#include "SensorsViewModel.h"

#include "DisplayText.h"

#include "platform/DateTime.h"
#include "platform/FireAndForget.h"
#include "platform/Formatting.h"
#include "platform/Guid.h"
#include "platform/qt/QtShell.h"
#include "sensor_link/Commands.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaMethod>
#include <QPointer>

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

// As a coroutine with by-value arguments, it keeps the channel and the message in its own frame
// until the write ends. The caller can therefore start it and return, and the view model's field
// may be replaced meanwhile.
template<typename Channel>
QCoro::Task<> writeOne(std::shared_ptr<Channel> channel, QByteArray message)
{
    co_await channel->WriteData(std::move(message));
}

} // namespace

SensorsViewModel::SensorsViewModel(DeviceInformationPtr info, QObject *parent)
    : QObject(parent)
    , timer(new DispatcherTimer(this))
    , device(std::move(info))
{
    location_write = QString();
    // Archives are saved through the shell services; the Qt ones unless someone installed others.
    if (!hasShellBackend())
        installQtShellBackend();
    archiveSession = MakeArchiveSession(MeasurementArchive, QStringLiteral("Labels"), &SensorsViewModel::ArchiveChanged);
    errArchiveSession = MakeArchiveSession(ErrorArchive, QStringLiteral("ErrLabels"), &SensorsViewModel::ErrArchiveChanged);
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

// Stops the ticks and the search for services. Unlike Dispose, it leaves the channels and their
// handlers in place, so notifications that still arrive are decoded.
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

// Opens the reported interface and picks the set-up routine by the service's UUID; a service that
// matches none of the three is let go. Each set-up runs on its own, so the services may become
// ready in any order.
QCoro::Task<> SensorsViewModel::Watcher_AddedAsync(DeviceInformationPtr args)
{
    if (!args)
        co_return;
    QPointer<SensorsViewModel> self(this);
    const QString interfaceId = args->Id();
    GattDeviceServicePtr service = co_await GattDeviceService::FromIdAsync(interfaceId);
    if (!self || disposed || !service)
        co_return;
    // The match is a plain text comparison, so guidText has to spell a UUID exactly as the
    // constants do, letter case included.
    const QString uuid = guidText(service->Uuid());
    if (uuid == ProtoTypeUUIDs::UUID_DATA_SERVICE)
        fireAndForget(InitializeProtoType(service), QStringLiteral("setting up the live-data service"));
    else if (uuid == ProtoTypeUUIDs::UUID_ARCH_SERVICE)
        fireAndForget(InitializeProtoTypeArchive(service), QStringLiteral("setting up the archive service"));
    else if (uuid == ProtoTypeUUIDs::UUID_LOC_SERVICE)
        fireAndForget(InitializeProtoTypeLocation(service), QStringLiteral("setting up the location service"));
}

// An interface that goes away leaves its channel in place. When the same service is added again,
// replaceChannel swaps the old channel for a new one.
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
    // Both end before either is said.
    const bool archive = archiveSession->TakeAwaited();
    const bool errArchive = errArchiveSession->TakeAwaited();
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
        // With a null receiver this removes every handler of the signal at once. The old channel
        // may live on after leaving the field, since a suspended coroutine can still hold a share
        // of it, and without this step it could go on delivering data.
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

// Names go out on each tick whether or not a value has changed. Without a listener on
// PropertyChanged, MeasurementsChanged is not emitted either, even if something is connected to
// it. The listener test is repeated for each channel because a handler may disconnect in between.
void SensorsViewModel::UpdateAllData()
{
    if (protoType && HasPropertyChangedHandlers()) {
        // A live property is refreshed by the tick only if its name stands in AnnouncedNames. The
        // array's size has to be changed with its contents: one name too many does not compile,
        // and one too few leaves a null pointer at the end.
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

// Each macro defines a getter that reads the getter of the same name on protoType, so the two
// names must agree. Without a live-data channel the result is NotAvailable. The three macros
// differ only in how they format the value.
#define QUENVALE_LIVE_NUMBER(name) \
    QString SensorsViewModel::name() const { return protoType ? number(protoType->name()) : NotAvailable; }
#define QUENVALE_LIVE_VOLTS(name) \
    QString SensorsViewModel::name() const { return protoType ? volts(protoType->name()) : NotAvailable; }
#define QUENVALE_LIVE_AMPERES(name) \
    QString SensorsViewModel::name() const { return protoType ? amperes(protoType->name()) : NotAvailable; }

// Status is not in AnnouncedNames; the tick announces its sixteen bits instead.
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

// The six bytes are in the order ClockMessage sends them: year without its century, month, day,
// hour, minute, second. 24, 3, 5, 14, 7, 9 is 5 March 2024, 14:07:09. When FromParts yields no
// clock the text is "n/a", not a made-up date.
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

// An empty result means there is no channel or no such bit, which is distinct from a bit that is
// off. With a Status of 0x0005, bits 0 and 2 give true and bit 1 gives false.
std::optional<bool> SensorsViewModel::BitChecked(int bit) const
{
    if (!protoType || bit < 0 || bit > 15)
        return std::nullopt;
    return ((protoType->Status() >> bit) & 1) != 0;
}

// This getter and the next two read bits 0, 1 and 2 of the second status word. A Status2 of 0x5
// sets the first and the third of them and leaves ErrorUI_imbalanceChecked false.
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
    // The qualified name is needed because, inside this class, plain Version means the member
    // function.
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

// Decides whether SendTwoMessages sends its second message. Without a live-data channel the answer
// is false.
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
    return archiveSession->Progress(protoTypeArchive.get());
}

int SensorsViewModel::ErrProgress() const
{
    return errArchiveSession->Progress(protoTypeArchive.get());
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
    // ParametersMessage is built at the call, so later edits to its fields do not reach it; the
    // motor message takes its values later, after the first write.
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

// The time is read at the call, before the write begins, so any delay in sending is not made up
// for.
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

ArchiveSession *SensorsViewModel::MakeArchiveSession(const ArchiveKind &kind, const QString &labelsName,
                                                     void (SensorsViewModel::*changed)())
{
    ArchiveSession::Host host{
        .channel = [this] { return protoTypeArchive; },
        .charted =
            [this, labelsName, changed] {
                Announce(labelsName);
                Q_EMIT(this->*changed)();
            },
    };
    return new ArchiveSession(kind, std::move(host), this);
}

void SensorsViewModel::StartReadArchive()
{
    archiveSession->Start(protoTypeArchive, protoTypeArchiveWr);
}

void SensorsViewModel::StartReadErrArchive()
{
    errArchiveSession->Start(protoTypeArchive, protoTypeArchiveWr);
}

void SensorsViewModel::StopReadArchive()
{
    archiveSession->Stop(protoTypeArchiveWr);
}

void SensorsViewModel::StopReadErrArchive()
{
    errArchiveSession->Stop(protoTypeArchiveWr);
}

void SensorsViewModel::UpdateArchive(SensorBase *, const DataReceivedEventArgs &e)
{
    fireAndForget(UpdateArchiveAsync(e.Data()), QStringLiteral("handling an archive notification"));
}

QCoro::Task<> SensorsViewModel::UpdateArchiveAsync(QByteArray data)
{
    if (!protoTypeArchive)
        co_return;
    // The measurement archive's pass always runs before the error archive's.
    const std::array<ArchiveSession *, 2> sessions{archiveSession, errArchiveSession};
    // Only the completion of a download started here and not yet passed is taken. Any other
    // (unasked, or repeated while its download is being passed) is not even decoded: it would
    // rebuild the text without its first line, make files and open the picker.
    for (ArchiveSession *session : sessions) {
        if (session->IsCompletion(data) && !session->IsAwaited()) {
            qWarning().noquote() << "Quenvale: the relay sent" << QStringLiteral("an %1").arg(QLatin1String(session->Kind().noun))
                                 << "completion for no download under way; ignored";
            co_return;
        }
    }
    // Without a live-data channel the relay's identification is unknown: all zeros (short form).
    const Code::Identificator identificator = protoType ? protoType->Identificator() : Code::Identificator();
    protoTypeArchive->SetData(std::move(data), identificator);
    for (ArchiveSession *session : sessions)
        session->Follow(*protoTypeArchive);
    QPointer<SensorsViewModel> self(this);
    for (ArchiveSession *session : sessions) {
        // A failed measurement pass does not keep the error archive of the same notification from its own.
        std::shared_ptr<ProtoTypeArchiveDevice> archive = protoTypeArchive;
        if (archive && session->IsDue(*archive)) {
            co_await session->CompletionPass(archive, Name);
            if (!self)
                co_return;
        }
    }
}

// ---- Archive charts ----

void SensorsViewModel::InitializeChart()
{
    archiveSession->InitializeCharts();
    Announce(QStringLiteral("YFormatter"));
    Announce(QStringLiteral("YFormatterCurrent"));
    Announce(QStringLiteral("Labels"));
    Announce(QStringLiteral("SeriesCollection"));
    Announce(QStringLiteral("SeriesCollectionCurrent"));
}

void SensorsViewModel::InitializeErrChart()
{
    errArchiveSession->InitializeCharts();
    Announce(QStringLiteral("YFormatterErr"));
    Announce(QStringLiteral("YFormatterErrCurrent"));
    Announce(QStringLiteral("ErrLabels"));
    Announce(QStringLiteral("SeriesCollectionErr"));
    Announce(QStringLiteral("SeriesCollectionErrCurrent"));
}

void SensorsViewModel::FillArchiveCharts()
{
    archiveSession->Fill(protoTypeArchive.get());
}

void SensorsViewModel::FillErrArchiveCharts()
{
    errArchiveSession->Fill(protoTypeArchive.get());
}

// ---- Archive files ----

void SensorsViewModel::SaveArchiveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, FileBytes made)
{
    ArchiveSession::SaveFiles(MeasurementArchive, std::move(archive), std::move(fileName), std::move(made));
}

void SensorsViewModel::SaveErrArchiveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, FileBytes made)
{
    ArchiveSession::SaveFiles(ErrorArchive, std::move(archive), std::move(fileName), std::move(made));
}

} // namespace Quenvale::Code
