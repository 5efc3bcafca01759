#pragma once

// The live-data channel: decodes the relay's typed messages into the latest values and keeps
// the latest 64 phase voltages and currents for the small charts.

#include "Measurement.h"
#include "SensorBase.h"
#include "VersionControl.h"

#include <QList>

#include <array>

namespace Quenvale::Code {

class ProtoTypeDevice : public SensorBase
{
    Q_OBJECT
public:
    explicit ProtoTypeDevice(Platform::GattDeviceServicePtr service, QObject *parent = nullptr);

    // Decodes one message. Unknown types change nothing; a message shorter than its type's
    // length is dropped whole.
    void SetData(QByteArray data);
    // Whether SetData takes this message: a known type, long enough for its layout.
    static bool Decodes(const QByteArray &data);

    // These getters return 0 until a message of the right type arrives, so a zero does not tell
    // whether anything was received. Type 1 refreshes the status, the frequency and the RmsA,
    // RmsB, RmsC and Amp values together.
    quint16 Status() const { return status; }
    quint16 Freq() const { return freq; }
    quint16 RmsA() const { return rmsA; }
    quint16 AmpA() const { return ampA; }
    // Comes with type 8, not with RmsA in type 1, and is the raw number: 123 here matches a chart
    // point of 12.3.
    quint16 RmsIA() const { return rmsIA; }
    quint16 RmsB() const { return rmsB; }
    quint16 AmpB() const { return ampB; }
    quint16 RmsIB() const { return rmsIB; }
    quint16 RmsC() const { return rmsC; }
    quint16 AmpC() const { return ampC; }
    quint16 RmsIC() const { return rmsIC; }
    // ShiftAB and ShiftAC arrive with the currents in type 8, the three ShiftUI values in type 12.
    quint16 ShiftAB() const { return shiftAB; }
    quint16 ShiftAC() const { return shiftAC; }
    quint16 ShiftUIA() const { return shiftUIA; }
    quint16 ShiftUIB() const { return shiftUIB; }
    quint16 ShiftUIC() const { return shiftUIC; }
    // The device clock: year minus 2000, month, day, hour, minute, second. The same array for
    // the channel's whole life; type-8 messages rewrite it in place.
    const std::array<quint8, 6> &RTC() const { return rtc; }
    quint16 Cntr() const { return cntr; }
    quint16 Status2() const { return status2; }
    quint16 LoadCoeff() const { return loadCoeff; }
    quint16 UI_imbalance() const { return ui_imbalance; }
    quint16 EvenDistributionCoeff() const { return evenDistributionCoeff; }
    // From here to ParamIsecondary the values come from type 2 and change together.
    quint16 ParamRMS() const { return paramRMS; }
    quint16 ParamThresholdLow() const { return paramThresholdLow; }
    quint16 ParamThresholdHigh() const { return paramThresholdHigh; }
    quint16 ParamHysteresis() const { return paramHysteresis; }
    quint16 ParamPhasesSequence() const { return paramPhasesSequence; }
    quint16 ParamPhasesImbalance() const { return paramPhasesImbalance; }
    // This and ParamReleType are single bytes in the message, widened here, so neither exceeds
    // 255.
    quint16 ParamDeviation() const { return paramDeviation; }
    quint16 ParamReleType() const { return paramReleType; }
    // Limited to 0 to 4095, and ParamIsecondary to 0 to 15, because the two are packed into one
    // 16-bit word.
    quint16 ParamIprimary() const { return paramIprimary; }
    quint16 ParamIsecondary() const { return paramIsecondary; }
    // The three values of type 16, which arrive apart from the type-2 parameters.
    quint16 ParamLoadCoeff() const { return paramLoadCoeff; }
    quint16 ParamUI_imbalance() const { return paramUI_imbalance; }
    quint16 ParamEvenDistributionCoeff() const { return paramEvenDistributionCoeff; }
    // The ParamT values come from two messages: type 6 fills those up to ParamTArchive, type 18
    // the last three.
    quint16 ParamTThresholdLow() const { return paramTThresholdLow; }
    quint16 ParamTThresholdHigh() const { return paramTThresholdHigh; }
    quint16 ParamTPhasesSequence() const { return paramTPhasesSequence; }
    quint16 ParamTPhasesImbalance() const { return paramTPhasesImbalance; }
    quint16 ParamTNoPhase() const { return paramTNoPhase; }
    quint16 ParamTDeviation() const { return paramTDeviation; }
    quint16 ParamTArchive() const { return paramTArchive; }
    quint16 ParamTLoadCoeff() const { return paramTLoadCoeff; }
    quint16 ParamTUI_imbalance() const { return paramTUI_imbalance; }
    quint16 ParamTEvenDistributionCoeff() const { return paramTEvenDistributionCoeff; }

    // A copy: a later type-9 or type-15 message replaces the record, never changes it.
    Code::Version Version() const { return version; }
    Code::Identificator Identificator() const { return identificator; }

    // Oldest first, at most 64 points each; the lists themselves, which later messages change.
    const QList<Quenvale::Measurement> &MeasurementsA() const { return measurementsA; }
    // The A, B and C lists grow together from type 8, so the same index in each means the same
    // message.
    const QList<Quenvale::Measurement> &MeasurementsB() const { return measurementsB; }
    const QList<Quenvale::Measurement> &MeasurementsC() const { return measurementsC; }
    // The RMSA, RMSB and RMSC lists grow together from type 1 and hold the values unscaled, unlike
    // the currents, which are divided by 10.
    const QList<Quenvale::Measurement> &MeasurementsRMSA() const { return measurementsRMSA; }
    const QList<Quenvale::Measurement> &MeasurementsRMSB() const { return measurementsRMSB; }
    const QList<Quenvale::Measurement> &MeasurementsRMSC() const { return measurementsRMSC; }

private:
    // Adds at the end and drops the oldest point once the list exceeds maxMeasurements.
    void Append(QList<Quenvale::Measurement> &list, Quenvale::Measurement point);

    // SetData assigns these fields only after its length check has passed, so a short message
    // cannot leave a group half updated.
    quint16 status = 0;
    quint16 freq = 0;
    quint16 rmsA = 0;
    quint16 ampA = 0;
    quint16 rmsIA = 0;
    quint16 rmsB = 0;
    quint16 ampB = 0;
    quint16 rmsIB = 0;
    quint16 rmsC = 0;
    quint16 ampC = 0;
    quint16 rmsIC = 0;
    quint16 shiftAB = 0;
    quint16 shiftAC = 0;
    quint16 shiftUIA = 0;
    quint16 shiftUIB = 0;
    quint16 shiftUIC = 0;
    std::array<quint8, 6> rtc{1, 1, 18, 0, 0, 0};
    quint16 cntr = 0;
    quint16 status2 = 0;
    quint16 loadCoeff = 0;
    quint16 ui_imbalance = 0;
    quint16 evenDistributionCoeff = 0;
    quint16 paramRMS = 0;
    quint16 paramThresholdLow = 0;
    quint16 paramThresholdHigh = 0;
    quint16 paramHysteresis = 0;
    quint16 paramPhasesSequence = 0;
    quint16 paramPhasesImbalance = 0;
    quint16 paramDeviation = 0;
    quint16 paramReleType = 0;
    quint16 paramIprimary = 0;
    quint16 paramIsecondary = 0;
    quint16 paramLoadCoeff = 0;
    quint16 paramUI_imbalance = 0;
    quint16 paramEvenDistributionCoeff = 0;
    quint16 paramTThresholdLow = 0;
    quint16 paramTThresholdHigh = 0;
    quint16 paramTPhasesSequence = 0;
    quint16 paramTPhasesImbalance = 0;
    quint16 paramTNoPhase = 0;
    quint16 paramTDeviation = 0;
    quint16 paramTArchive = 0;
    quint16 paramTLoadCoeff = 0;
    quint16 paramTUI_imbalance = 0;
    quint16 paramTEvenDistributionCoeff = 0;
    // The constructor overwrites the zeros of a new Version, so a reader never sees 0.0 before the
    // first type-9 message.
    Code::Version version;
    // All zeros until a type-15 message arrives, and thus not a motor controller to
    // VersionControl, which looks for kind 2.
    Code::Identificator identificator;
    QList<Quenvale::Measurement> measurementsA;
    QList<Quenvale::Measurement> measurementsB;
    QList<Quenvale::Measurement> measurementsC;
    QList<Quenvale::Measurement> measurementsRMSA;
    QList<Quenvale::Measurement> measurementsRMSB;
    QList<Quenvale::Measurement> measurementsRMSC;
    // Applies to each of the six lists separately.
    const int maxMeasurements = 64;
};

} // namespace Quenvale::Code
