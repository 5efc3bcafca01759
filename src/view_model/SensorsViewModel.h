#pragma once

// One connected relay as the pages see it: opens the relay, builds the channels of its three
// services, announces the decoded values every 500 ms in display form, holds the values to be
// written, sends every command, and runs the two archive downloads with their charts and files.
//
// Every display property is a Q_PROPERTY, so a binder reads it by name through
// QObject::property(); a value that may be missing ("no value") reads as an invalid QVariant.
// Everything runs on the one event-loop thread.

#include "ArchiveSession.h"

#include "platform/Charts.h"
#include "platform/Devices.h"
#include "platform/qt/DispatcherTimer.h"
#include "sensor_link/Measurement.h"
#include "sensor_link/ProtoTypeArchiveDevice.h"
#include "sensor_link/ProtoTypeDevice.h"
#include "sensor_link/ProtoTypeLocationDevice.h"
#include "sensor_link/WriteChannels.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace Quenvale::Code {


class SensorsViewModel : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString Name READ name)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QObject *Dispatcher READ Dispatcher)

    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QString Freq READ Freq)
    Q_PROPERTY(QString RmsA READ RmsA)
    Q_PROPERTY(QString RmsB READ RmsB)
    Q_PROPERTY(QString RmsC READ RmsC)
    Q_PROPERTY(QString AmpA READ AmpA)
    Q_PROPERTY(QString AmpB READ AmpB)
    Q_PROPERTY(QString AmpC READ AmpC)
    Q_PROPERTY(QString RmsIA READ RmsIA)
    Q_PROPERTY(QString RmsIB READ RmsIB)
    Q_PROPERTY(QString RmsIC READ RmsIC)
    Q_PROPERTY(QString ShiftAB READ ShiftAB)
    Q_PROPERTY(QString ShiftAC READ ShiftAC)
    Q_PROPERTY(QString ShiftUIA READ ShiftUIA)
    Q_PROPERTY(QString ShiftUIB READ ShiftUIB)
    Q_PROPERTY(QString ShiftUIC READ ShiftUIC)
    Q_PROPERTY(QString Cntr READ Cntr)
    Q_PROPERTY(QString LoadCoeff READ LoadCoeff)
    Q_PROPERTY(QString UI_imbalance READ UI_imbalance)
    Q_PROPERTY(QString EvenDistributionCoeff READ EvenDistributionCoeff)
    Q_PROPERTY(QString RTC READ RTC)
    Q_PROPERTY(QVariant Bit0Checked READ Bit0CheckedVariant)
    Q_PROPERTY(QVariant Bit1Checked READ Bit1CheckedVariant)
    Q_PROPERTY(QVariant Bit2Checked READ Bit2CheckedVariant)
    Q_PROPERTY(QVariant Bit3Checked READ Bit3CheckedVariant)
    Q_PROPERTY(QVariant Bit4Checked READ Bit4CheckedVariant)
    Q_PROPERTY(QVariant Bit5Checked READ Bit5CheckedVariant)
    Q_PROPERTY(QVariant Bit6Checked READ Bit6CheckedVariant)
    Q_PROPERTY(QVariant Bit7Checked READ Bit7CheckedVariant)
    Q_PROPERTY(QVariant Bit8Checked READ Bit8CheckedVariant)
    Q_PROPERTY(QVariant Bit9Checked READ Bit9CheckedVariant)
    Q_PROPERTY(QVariant Bit10Checked READ Bit10CheckedVariant)
    Q_PROPERTY(QVariant Bit11Checked READ Bit11CheckedVariant)
    Q_PROPERTY(QVariant Bit12Checked READ Bit12CheckedVariant)
    Q_PROPERTY(QVariant Bit13Checked READ Bit13CheckedVariant)
    Q_PROPERTY(QVariant Bit14Checked READ Bit14CheckedVariant)
    Q_PROPERTY(QVariant Bit15Checked READ Bit15CheckedVariant)
    Q_PROPERTY(QVariant ErrorLoadChecked READ ErrorLoadCheckedVariant)
    Q_PROPERTY(QVariant ErrorUI_imbalanceChecked READ ErrorUI_imbalanceCheckedVariant)
    Q_PROPERTY(QVariant ErrorEvenDistributionChecked READ ErrorEvenDistributionCheckedVariant)
    Q_PROPERTY(QString Version READ Version)
    Q_PROPERTY(QString VersionBLE READ VersionBLE)
    Q_PROPERTY(bool IsMotorController READ IsMotorController)
    Q_PROPERTY(bool IsErrArchive READ IsErrArchive)
    Q_PROPERTY(int Progress READ Progress)
    Q_PROPERTY(int ErrProgress READ ErrProgress)
    Q_PROPERTY(QString Location READ Location)
    Q_PROPERTY(QList<Quenvale::Measurement> GetMeasurementsA READ GetMeasurementsA)
    Q_PROPERTY(QList<Quenvale::Measurement> GetMeasurementsB READ GetMeasurementsB)
    Q_PROPERTY(QList<Quenvale::Measurement> GetMeasurementsC READ GetMeasurementsC)
    Q_PROPERTY(QList<Quenvale::Measurement> GetMeasurementsRMSA READ GetMeasurementsRMSA)
    Q_PROPERTY(QList<Quenvale::Measurement> GetMeasurementsRMSB READ GetMeasurementsRMSB)
    Q_PROPERTY(QList<Quenvale::Measurement> GetMeasurementsRMSC READ GetMeasurementsRMSC)

    Q_PROPERTY(QString ParamRMS READ ParamRMS)
    Q_PROPERTY(QString ParamThresholdLow READ ParamThresholdLow)
    Q_PROPERTY(QString ParamThresholdHigh READ ParamThresholdHigh)
    Q_PROPERTY(QString ParamHysteresis READ ParamHysteresis)
    Q_PROPERTY(QString ParamPhasesSequence READ ParamPhasesSequence)
    Q_PROPERTY(QString ParamPhasesImbalance READ ParamPhasesImbalance)
    Q_PROPERTY(QString ParamDeviation READ ParamDeviation)
    Q_PROPERTY(QString ParamReleType READ ParamReleType)
    Q_PROPERTY(QString ParamIprimary READ ParamIprimary)
    Q_PROPERTY(QString ParamIsecondary READ ParamIsecondary)
    Q_PROPERTY(QString ParamLoadCoeff READ ParamLoadCoeff)
    Q_PROPERTY(QString ParamUI_imbalance READ ParamUI_imbalance)
    Q_PROPERTY(QString ParamEvenDistributionCoeff READ ParamEvenDistributionCoeff)
    Q_PROPERTY(QString ParamTThresholdLow READ ParamTThresholdLow)
    Q_PROPERTY(QString ParamTThresholdHigh READ ParamTThresholdHigh)
    Q_PROPERTY(QString ParamTPhasesSequence READ ParamTPhasesSequence)
    Q_PROPERTY(QString ParamTPhasesImbalance READ ParamTPhasesImbalance)
    Q_PROPERTY(QString ParamTNoPhase READ ParamTNoPhase)
    Q_PROPERTY(QString ParamTDeviation READ ParamTDeviation)
    Q_PROPERTY(QString ParamTArchive READ ParamTArchive)
    Q_PROPERTY(QString ParamTLoadCoeff READ ParamTLoadCoeff)
    Q_PROPERTY(QString ParamTUI_imbalance READ ParamTUI_imbalance)
    Q_PROPERTY(QString ParamTEvenDistributionCoeff READ ParamTEvenDistributionCoeff)

    Q_PROPERTY(QString ParamRMS_write READ ParamRMS_write)
    Q_PROPERTY(QString ThresholdLow_write READ ThresholdLow_write)
    Q_PROPERTY(QString ThresholdHigh_write READ ThresholdHigh_write)
    Q_PROPERTY(QString Hysteresis_write READ Hysteresis_write)
    Q_PROPERTY(QString PhasesSequence_write READ PhasesSequence_write)
    Q_PROPERTY(QString PhasesImbalance_write READ PhasesImbalance_write)
    Q_PROPERTY(QString Deviation_write READ Deviation_write)
    Q_PROPERTY(QString ReleType_write READ ReleType_write)
    Q_PROPERTY(QString Iprimary_write READ Iprimary_write)
    Q_PROPERTY(QString Isecondary_write READ Isecondary_write)
    Q_PROPERTY(QString LoadCoeff_write READ LoadCoeff_write)
    Q_PROPERTY(QString UI_imbalance_write READ UI_imbalance_write)
    Q_PROPERTY(QString EvenDistributionCoeff_write READ EvenDistributionCoeff_write)

    Q_PROPERTY(Quenvale::Platform::SeriesCollection *SeriesCollection READ SeriesCollection WRITE SetSeriesCollection)
    Q_PROPERTY(Quenvale::Platform::SeriesCollection *SeriesCollectionCurrent READ SeriesCollectionCurrent WRITE SetSeriesCollectionCurrent)
    Q_PROPERTY(QVariant Labels READ LabelsVariant WRITE SetLabelsVariant)
    Q_PROPERTY(Quenvale::Platform::LabelFormatter YFormatter READ YFormatter WRITE SetYFormatter)
    Q_PROPERTY(Quenvale::Platform::LabelFormatter YFormatterCurrent READ YFormatterCurrent WRITE SetYFormatterCurrent)
    Q_PROPERTY(Quenvale::Platform::SeriesCollection *SeriesCollectionErr READ SeriesCollectionErr WRITE SetSeriesCollectionErr)
    Q_PROPERTY(Quenvale::Platform::SeriesCollection *SeriesCollectionErrCurrent READ SeriesCollectionErrCurrent WRITE SetSeriesCollectionErrCurrent)
    Q_PROPERTY(QVariant ErrLabels READ ErrLabelsVariant WRITE SetErrLabelsVariant)
    Q_PROPERTY(Quenvale::Platform::LabelFormatter YFormatterErr READ YFormatterErr WRITE SetYFormatterErr)
    Q_PROPERTY(Quenvale::Platform::LabelFormatter YFormatterErrCurrent READ YFormatterErrCurrent WRITE SetYFormatterErrCurrent)

public:
    // `info` may be none (the page was given no device record): the start then ends at once.
    explicit SensorsViewModel(Platform::DeviceInformationPtr info, QObject *parent = nullptr);
    // Destruction releases the watcher and this object's share of each channel. A channel that a
    // waiting command still holds lives on until that command lets go of it.
    ~SensorsViewModel() override;

    // Opens the relay and starts watching its services and the 500 ms timer; returns at its
    // first wait and goes on by itself.
    void StartReceivingData();
    void StopReceivingData();
    // Stops the timer and the watcher and switches the notifying channels off. A start still
    // waiting for the relay ends there.
    void Dispose();

    // Announces the live values (called by the timer).
    void UpdateAllData();

    // Live display properties.
    QString Status() const;
    QString Freq() const;
    QString RmsA() const;
    QString RmsB() const;
    QString RmsC() const;
    QString AmpA() const;
    QString AmpB() const;
    QString AmpC() const;
    QString RmsIA() const;
    QString RmsIB() const;
    QString RmsIC() const;
    QString ShiftAB() const;
    QString ShiftAC() const;
    QString ShiftUIA() const;
    QString ShiftUIB() const;
    QString ShiftUIC() const;
    QString Cntr() const;
    QString LoadCoeff() const;
    QString UI_imbalance() const;
    QString EvenDistributionCoeff() const;
    QString RTC() const;
    std::optional<bool> BitChecked(int bit) const;
    std::optional<bool> Bit0Checked() const { return BitChecked(0); }
    std::optional<bool> Bit1Checked() const { return BitChecked(1); }
    std::optional<bool> Bit2Checked() const { return BitChecked(2); }
    std::optional<bool> Bit3Checked() const { return BitChecked(3); }
    std::optional<bool> Bit4Checked() const { return BitChecked(4); }
    std::optional<bool> Bit5Checked() const { return BitChecked(5); }
    std::optional<bool> Bit6Checked() const { return BitChecked(6); }
    std::optional<bool> Bit7Checked() const { return BitChecked(7); }
    std::optional<bool> Bit8Checked() const { return BitChecked(8); }
    std::optional<bool> Bit9Checked() const { return BitChecked(9); }
    std::optional<bool> Bit10Checked() const { return BitChecked(10); }
    std::optional<bool> Bit11Checked() const { return BitChecked(11); }
    std::optional<bool> Bit12Checked() const { return BitChecked(12); }
    std::optional<bool> Bit13Checked() const { return BitChecked(13); }
    std::optional<bool> Bit14Checked() const { return BitChecked(14); }
    std::optional<bool> Bit15Checked() const { return BitChecked(15); }
    std::optional<bool> ErrorLoadChecked() const;
    std::optional<bool> ErrorUI_imbalanceChecked() const;
    std::optional<bool> ErrorEvenDistributionChecked() const;
    QString Version() const;
    QString VersionBLE() const;
    bool IsMotorController() const;
    // The relay has answered a parameter (time parameter) read on the present live-data channel:
    // a motor controller with both of its messages. Until then the write buffers hold no value
    // of the relay's, and writing them would replace its settings.
    bool HasParameters() const;
    bool HasTParameters() const;
    bool IsErrArchive() const;
    int Progress() const;
    int ErrProgress() const;
    QString Location() const;
    // The live-data channel's lists of the latest readings (empty without the channel). Handed
    // out as implicitly shared values: no copy is made, and a reader holds one consistent
    // snapshot while the decoder goes on appending to the channel's own list.
    QList<Quenvale::Measurement> GetMeasurementsA() const;
    QList<Quenvale::Measurement> GetMeasurementsB() const;
    QList<Quenvale::Measurement> GetMeasurementsC() const;
    QList<Quenvale::Measurement> GetMeasurementsRMSA() const;
    QList<Quenvale::Measurement> GetMeasurementsRMSB() const;
    QList<Quenvale::Measurement> GetMeasurementsRMSC() const;

    // Parameter display properties.
    QString ParamRMS() const;
    QString ParamThresholdLow() const;
    QString ParamThresholdHigh() const;
    QString ParamHysteresis() const;
    QString ParamPhasesSequence() const;
    QString ParamPhasesImbalance() const;
    QString ParamDeviation() const;
    QString ParamReleType() const;
    QString ParamIprimary() const;
    QString ParamIsecondary() const;
    QString ParamLoadCoeff() const;
    QString ParamUI_imbalance() const;
    QString ParamEvenDistributionCoeff() const;
    QString ParamTThresholdLow() const;
    QString ParamTThresholdHigh() const;
    QString ParamTPhasesSequence() const;
    QString ParamTPhasesImbalance() const;
    QString ParamTNoPhase() const;
    QString ParamTDeviation() const;
    QString ParamTArchive() const;
    QString ParamTLoadCoeff() const;
    QString ParamTUI_imbalance() const;
    QString ParamTEvenDistributionCoeff() const;

    // Write buffers: the setters store the value unchanged and announce nothing.
    void SetParamRMS_write(qint32 value) { paramsRMS_write = value; }
    // No range is checked at this point: -5 is held as -5 until the next call. Limits on what may
    // be entered have to be applied before the setter is called.
    void SetThresholdLow_write(qint32 value) { thresholdLow_write = value; }
    void SetThresholdHigh_write(qint32 value) { thresholdHigh_write = value; }
    void SetHysteresis_write(qint32 value) { hysteresis_write = value; }
    void SetPhasesSequence_write(qint32 value) { phasesSequence_write = value; }
    void SetPhasesImbalance_write(qint32 value) { phasesImbalance_write = value; }
    void SetDeviation_write(qint32 value) { deviation_write = value; }
    // The one buffer setter that converts: true is held as 1 and false as 0, so this buffer has
    // the same integer type as the other parameter buffers and the message builders can treat it
    // alike.
    void SetReleType_write(bool value) { releType_write = value ? 1 : 0; }
    void SetIprimary_write(qint32 value) { iprimary_write = value; }
    void SetIsecondary_write(qint32 value) { isecondary_write = value; }
    void SetLoadCoeff_write(qint32 value) { loadCoeff_write = value; }
    void SetUI_imbalance_write(qint32 value) { ui_imbalance_write = value; }
    void SetEvenDistributionCoeff_write(qint32 value) { evenDistributionCoeff_write = value; }
    // The ten time buffers from here on have setters but no display property, unlike the thirteen
    // before them. A page therefore cannot read them back by name and has to remember what it
    // entered.
    void SetTThresholdLow_write(qint32 value) { tThresholdLow_write = value; }
    void SetTThresholdHigh_write(qint32 value) { tThresholdHigh_write = value; }
    void SetTPhasesSequence_write(qint32 value) { tPhasesSequence_write = value; }
    void SetTPhasesImbalance_write(qint32 value) { tPhasesImbalance_write = value; }
    void SetTNoPhase_write(qint32 value) { tNoPhase_write = value; }
    void SetTDeviation_write(qint32 value) { tDeviation_write = value; }
    void SetTArchive_write(qint32 value) { tArchive_write = value; }
    void SetTLoadCoeff_write(qint32 value) { tLoadCoeff_write = value; }
    void SetTUI_imbalance_write(qint32 value) { tUI_imbalance_write = value; }
    void SetTEvenDistributionCoeff_write(qint32 value) { tEvenDistributionCoeff_write = value; }
    // Taken by value and moved into the buffer, so a temporary string is handed over without
    // another copy.
    void SetLocation_write(QString value) { location_write = std::move(value); }

    // Buffer display properties.
    QString ParamRMS_write() const { return number(paramsRMS_write); }
    // These read the local buffers, not the relay. After SetThresholdLow_write(190),
    // ThresholdLow_write shows 190 at once, whether or not any command has been sent.
    QString ThresholdLow_write() const { return number(thresholdLow_write); }
    QString ThresholdHigh_write() const { return number(thresholdHigh_write); }
    QString Hysteresis_write() const { return number(hysteresis_write); }
    QString PhasesSequence_write() const { return number(phasesSequence_write); }
    QString PhasesImbalance_write() const { return number(phasesImbalance_write); }
    QString Deviation_write() const { return number(deviation_write); }
    QString ReleType_write() const { return number(releType_write); }
    QString Iprimary_write() const { return number(iprimary_write); }
    QString Isecondary_write() const { return number(isecondary_write); }
    QString LoadCoeff_write() const { return number(loadCoeff_write); }
    QString UI_imbalance_write() const { return number(ui_imbalance_write); }
    QString EvenDistributionCoeff_write() const { return number(evenDistributionCoeff_write); }

    // Device commands; each returns at once and goes on by itself.
    void RequestParameters();
    // Since the call returns before the exchange with the relay is over, its return says nothing
    // about whether the values have arrived. There is no result to test, so a caller must not
    // treat the return as a confirmation.
    void WriteParameters();
    void RequestTParameters();
    void WriteTParameters();
    void WriteRTC();
    void RequestVersion();
    void RequestIdentificator();
    void WriteLocation();
    void RequestLocation() {}

    // The messages the commands send, built from the buffers as they stand.
    QByteArray ParametersMessage() const;
    // The builders are const and public: they change no buffer and can be called to inspect the
    // bytes without sending anything.
    QByteArray MotorParametersMessage() const;
    QByteArray TParametersMessage() const;
    QByteArray MotorTParametersMessage() const;
    // Static, so it cannot depend on the buffers or on a connected relay. The moment is passed in
    // rather than read from the clock here, so the caller fixes the time and a test can use a
    // known one.
    static QByteArray ClockMessage(const QDateTime &localNow);
    QByteArray LocationMessage() const;

    // Archive downloads.
    void StartReadArchive();
    void StopReadArchive();
    void StartReadErrArchive();
    void StopReadErrArchive();

    // Archive charts: the measurement archive's session holds the plain ones, the error
    // archive's the Err ones.
    Platform::SeriesCollection *SeriesCollection() const { return archiveSession->voltageSeries; }
    void SetSeriesCollection(Platform::SeriesCollection *value) { archiveSession->voltageSeries = value; }
    Platform::SeriesCollection *SeriesCollectionCurrent() const { return archiveSession->currentSeries; }
    void SetSeriesCollectionCurrent(Platform::SeriesCollection *value) { archiveSession->currentSeries = value; }
    Platform::SeriesCollection *SeriesCollectionErr() const { return errArchiveSession->voltageSeries; }
    void SetSeriesCollectionErr(Platform::SeriesCollection *value) { errArchiveSession->voltageSeries = value; }
    Platform::SeriesCollection *SeriesCollectionErrCurrent() const { return errArchiveSession->currentSeries; }
    void SetSeriesCollectionErrCurrent(Platform::SeriesCollection *value) { errArchiveSession->currentSeries = value; }
    // None until the first completion of the archive.
    std::optional<QStringList> Labels() const { return archiveSession->labels; }
    void SetLabels(std::optional<QStringList> value) { archiveSession->labels = std::move(value); }
    std::optional<QStringList> ErrLabels() const { return errArchiveSession->labels; }
    void SetErrLabels(std::optional<QStringList> value) { errArchiveSession->labels = std::move(value); }
    Platform::LabelFormatter YFormatter() const { return archiveSession->voltageFormatter; }
    void SetYFormatter(Platform::LabelFormatter value) { archiveSession->voltageFormatter = std::move(value); }
    Platform::LabelFormatter YFormatterCurrent() const { return archiveSession->currentFormatter; }
    void SetYFormatterCurrent(Platform::LabelFormatter value) { archiveSession->currentFormatter = std::move(value); }
    Platform::LabelFormatter YFormatterErr() const { return errArchiveSession->voltageFormatter; }
    void SetYFormatterErr(Platform::LabelFormatter value) { errArchiveSession->voltageFormatter = std::move(value); }
    Platform::LabelFormatter YFormatterErrCurrent() const { return errArchiveSession->currentFormatter; }
    void SetYFormatterErrCurrent(Platform::LabelFormatter value) { errArchiveSession->currentFormatter = std::move(value); }

    void FillArchiveCharts();
    void FillErrArchiveCharts();

    // Saving a completed archive (ArchiveSession::SaveFiles): the channel the completion pass
    // took, the file name it made, and the file's bytes it began making, if any.
    using FileBytes = ArchiveSession::FileBytes;
    static void SaveArchiveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, FileBytes made = {});
    static void SaveErrArchiveFiles(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName, FileBytes made = {});

    // Nothing sets it.
    QObject *Dispatcher() const { return nullptr; }

    // The channels, as far as they have been found (for the pages and tests).
    ProtoTypeDevice *LiveChannel() const { return protoType.get(); }
    // These pointers are borrowed and null until the channel exists. A later report of the service
    // can replace the channel and end the old one's life, so fetch the pointer again for each use
    // instead of storing it.
    ProtoTypeArchiveDevice *ArchiveChannel() const { return protoTypeArchive.get(); }
    ProtoTypeLocationDevice *LocationChannel() const { return protoTypeLocation.get(); }
    Platform::DeviceWatcher *Watcher() const { return watcher.get(); }
    // Reads through the timer pointer without a test, so the timer has to exist for the whole life
    // of the object.
    bool IsTimerRunning() const { return timer->IsEnabled(); }
    std::chrono::milliseconds TimerInterval() const { return timer->Interval(); }

    // The relay's name and identifier, set when the start has opened the relay.
    QString Name;
    QString Id;

Q_SIGNALS:
    void PropertyChanged(const QString &propertyName);
    void MeasurementsChanged();
    void ArchiveChanged();
    void ErrArchiveChanged();
    // A download started here cannot finish: the link to the relay dropped (or bluetoothd went)
    // before its completion came. The next start begins afresh.
    void ArchiveLost();
    void ErrArchiveLost();
    // The live-data channel can take commands (its notifications are on).
    void LiveChannelReady();
    // A parameter or time-parameter message of the relay has been decoded.
    void ParametersReceived();

protected:
    // There is one set-up coroutine for each of the three services. They are protected and not
    // virtual, so a derived class can run a set-up with a service of its own choice but cannot
    // replace the steps. The service pointer is taken by value because the coroutine's frame must
    // keep its own copy across waits.
    QCoro::Task<> InitializeProtoType(Platform::GattDeviceServicePtr service);
    QCoro::Task<> InitializeProtoTypeArchive(Platform::GattDeviceServicePtr service);
    QCoro::Task<> InitializeProtoTypeLocation(Platform::GattDeviceServicePtr service);

private:
    using DataHandler = void (SensorsViewModel::*)(SensorBase *, const DataReceivedEventArgs &);
    // The set-up of every service, in its order: the notifying channel made and stored at once
    // (then `stored` runs), its notifications switched on, then its write channel made and its
    // handler subscribed (then `ready` runs). Either hook may be none.
    template<typename Channel, typename WriteChannel>
    QCoro::Task<> SetUpService(Platform::GattDeviceServicePtr service, std::shared_ptr<Channel> SensorsViewModel::*channelField,
                               std::shared_ptr<WriteChannel> SensorsViewModel::*writeField, DataHandler handler,
                               void (SensorsViewModel::*stored)(), void (SensorsViewModel::*ready)(), QString switchingOff);
    // A new live-data channel knows none of the relay's parameters yet.
    void ForgetParameters();
    // Its handler is in place, so the answers to these requests are decoded.
    void LiveChannelSetUp();
    QCoro::Task<> StartReceivingDataAsync();
    QCoro::Task<> Watcher_AddedAsync(Platform::DeviceInformationPtr args);
    void Watcher_Added(Platform::DeviceWatcher *sender, Platform::DeviceInformationPtr args);
    void Watcher_Removed(Platform::DeviceWatcher *sender, Platform::DeviceInformationUpdate args);
    void Timer_Tick();
    void LeDevice_ConnectionLost();
    // Ends the downloads still waiting for their completion, and says so.
    void EndUnfinishedDownloads();
    void UpdateData(SensorBase *sender, const DataReceivedEventArgs &e);
    void UpdateLocation(SensorBase *sender, const DataReceivedEventArgs &e);
    void UpdateArchive(SensorBase *sender, const DataReceivedEventArgs &e);
    QCoro::Task<> UpdateArchiveAsync(QByteArray data);
    ArchiveSession *MakeArchiveSession(const ArchiveKind &kind, const QString &labelsName, void (SensorsViewModel::*changed)());

    enum class Second { RequestParameters, WriteParameters, RequestTParameters, WriteTParameters };
    QCoro::Task<> SendTwoMessages(QByteArray first, Second second);

    void InitializeChart();
    void InitializeErrChart();
    void Announce(const QString &name);
    bool HasPropertyChangedHandlers() const;

    static QVariant labelsVariant(const std::optional<QStringList> &labels) { return labels ? QVariant(*labels) : QVariant(); }
    QVariant LabelsVariant() const { return labelsVariant(archiveSession->labels); }
    QVariant ErrLabelsVariant() const { return labelsVariant(errArchiveSession->labels); }
    // An invalid value stands for "no labels".
    void SetLabelsVariant(const QVariant &value) { archiveSession->labels = labelsOf(value); }
    void SetErrLabelsVariant(const QVariant &value) { errArchiveSession->labels = labelsOf(value); }
    static std::optional<QStringList> labelsOf(const QVariant &value)
    {
        return value.isValid() ? std::optional<QStringList>(value.toStringList()) : std::nullopt;
    }
    static QVariant toVariant(std::optional<bool> value) { return value ? QVariant(*value) : QVariant(); }
    QVariant Bit0CheckedVariant() const { return toVariant(Bit0Checked()); }
    QVariant Bit1CheckedVariant() const { return toVariant(Bit1Checked()); }
    QVariant Bit2CheckedVariant() const { return toVariant(Bit2Checked()); }
    QVariant Bit3CheckedVariant() const { return toVariant(Bit3Checked()); }
    QVariant Bit4CheckedVariant() const { return toVariant(Bit4Checked()); }
    QVariant Bit5CheckedVariant() const { return toVariant(Bit5Checked()); }
    QVariant Bit6CheckedVariant() const { return toVariant(Bit6Checked()); }
    QVariant Bit7CheckedVariant() const { return toVariant(Bit7Checked()); }
    QVariant Bit8CheckedVariant() const { return toVariant(Bit8Checked()); }
    QVariant Bit9CheckedVariant() const { return toVariant(Bit9Checked()); }
    QVariant Bit10CheckedVariant() const { return toVariant(Bit10Checked()); }
    QVariant Bit11CheckedVariant() const { return toVariant(Bit11Checked()); }
    QVariant Bit12CheckedVariant() const { return toVariant(Bit12Checked()); }
    QVariant Bit13CheckedVariant() const { return toVariant(Bit13Checked()); }
    QVariant Bit14CheckedVariant() const { return toVariant(Bit14Checked()); }
    QVariant Bit15CheckedVariant() const { return toVariant(Bit15Checked()); }
    QVariant ErrorLoadCheckedVariant() const { return toVariant(ErrorLoadChecked()); }
    QVariant ErrorUI_imbalanceCheckedVariant() const { return toVariant(ErrorUI_imbalanceChecked()); }
    QVariant ErrorEvenDistributionCheckedVariant() const { return toVariant(ErrorEvenDistributionChecked()); }
    QString name() const { return Name; }
    QString id() const { return Id; }
    static QString number(qint64 value);

    // Has no initial value here, so the constructor must set it before anything can ask for the
    // timer's state.
    Platform::DispatcherTimer *timer;
    // May be null, since the constructor accepts a missing record. Test it before use.
    Platform::DeviceInformationPtr device;
    Platform::BluetoothLEDevicePtr leDevice;
    // Owned by this object alone. Watcher() only lends the pointer, which is null as long as no
    // watcher has been made.
    std::unique_ptr<Platform::DeviceWatcher> watcher;

    // The two downloads with their charts, labels and formatters; children of the view model.
    ArchiveSession *archiveSession;
    ArchiveSession *errArchiveSession;

    // Shared, so that a command or a set-up still waiting on a channel keeps it alive when a
    // later report of the service replaces it.
    std::shared_ptr<ProtoTypeDevice> protoType;
    // Each service has two channel objects, one to read and one to write, and all six pointers
    // start out null. A command has to test the one it needs, since the services are found one by
    // one and some may not have turned up yet.
    std::shared_ptr<ProtoTypeWriteDevice> protoTypeWr;
    std::shared_ptr<ProtoTypeArchiveDevice> protoTypeArchive;
    std::shared_ptr<ProtoTypeArchiveWriteDevice> protoTypeArchiveWr;
    std::shared_ptr<ProtoTypeLocationDevice> protoTypeLocation;
    std::shared_ptr<ProtoTypeLocationWriteDevice> protoTypeLocationWr;

    // Zero means "not set yet" as well as a real 0, and nothing tells the two apart. Because the
    // messages use the buffers as they stand, fill each buffer that a message includes before
    // sending it.
    qint32 paramsRMS_write = 0;
    qint32 thresholdLow_write = 0;
    qint32 thresholdHigh_write = 0;
    qint32 hysteresis_write = 0;
    qint32 phasesSequence_write = 0;
    qint32 phasesImbalance_write = 0;
    qint32 deviation_write = 0;
    qint32 releType_write = 0;
    qint32 iprimary_write = 0;
    qint32 isecondary_write = 0;
    qint32 loadCoeff_write = 0;
    qint32 ui_imbalance_write = 0;
    qint32 evenDistributionCoeff_write = 0;
    qint32 tThresholdLow_write = 0;
    qint32 tThresholdHigh_write = 0;
    qint32 tPhasesSequence_write = 0;
    qint32 tPhasesImbalance_write = 0;
    qint32 tNoPhase_write = 0;
    qint32 tDeviation_write = 0;
    qint32 tArchive_write = 0;
    qint32 tLoadCoeff_write = 0;
    qint32 tUI_imbalance_write = 0;
    qint32 tEvenDistributionCoeff_write = 0;
    QString location_write;

    bool disposed = false;
    // Which parameter messages the present live-data channel has decoded.
    bool parametersRead = false;
    bool motorParametersRead = false;
    bool tParametersRead = false;
    bool motorTParametersRead = false;
};


} // namespace Quenvale::Code
