#include "ProtoTypeDevice.h"

#include "ProtoTypeUUIDs.h"

namespace Quenvale::Code {

namespace {

// Every message type this channel decodes and the bytes its layout reads.
int messageLength(quint8 type)
{
    // Each length counts the type byte itself: type 1 carries eight 16-bit fields, so 1 + 8 * 2 =
    // 17. A layout that grows in SetData must grow here too, or Reader would run past the end.
    switch (type) {
    case 1: return 17;
    case 2: return 17;
    case 6: return 15;
    case 8: return 17;
    case 9: return 5;
    case 12: return 15;
    case 15: return 6;
    case 16: return 7;
    case 18: return 7;
    default: return -1;
    }
}

// Borrows the array's bytes without a copy or a bounds check, so the array must outlive it and the
// length check must come first.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(reinterpret_cast<const quint8 *>(bytes.constData())) {}
    quint8 u8(int offset) const { return m_bytes[offset]; }
    // Low byte first: 0x2C followed by 0x01 gives 0x012C, which is 300.
    quint16 u16(int offset) const { return quint16(m_bytes[offset] | (m_bytes[offset + 1] << 8)); }

private:
    const quint8 *m_bytes;
};

} // namespace

ProtoTypeDevice::ProtoTypeDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_DATA_READ), parent)
{
    // Reported as 1.0 and 1.2 until a type-9 message arrives; a measurement board below 3 fails
    // the version test in IsErrorArchiveAvailable.
    version.SetHiMeasurementBoard(1);
    version.SetLoMeasurementBoard(0);
    version.SetHiBTBoard(1);
    version.SetLoBTBoard(2);
}

void ProtoTypeDevice::Append(QList<Quenvale::Measurement> &list, Quenvale::Measurement point)
{
    list.append(point);
    // One removal is enough because each call adds one point: the 65th pushes out the oldest.
    if (list.size() > maxMeasurements)
        list.removeFirst();
}

bool ProtoTypeDevice::Decodes(const QByteArray &data)
{
    if (data.isEmpty())
        return false;
    const int length = messageLength(quint8(data.at(0)));
    return length >= 0 && data.size() >= length;
}

void ProtoTypeDevice::SetData(QByteArray data)
{
    // Unknown types, and messages too short for their layout, change nothing.
    if (!Decodes(data))
        return;
    const quint8 type = quint8(data.at(0));
    const Reader r(data);
    switch (type) {
    case 1: {
        status = r.u16(1);
        freq = r.u16(3);
        rmsA = r.u16(5);
        ampA = r.u16(7);
        rmsB = r.u16(9);
        ampB = r.u16(11);
        rmsC = r.u16(13);
        ampC = r.u16(15);
        const DateTime now = DateTime::Now();
        Append(measurementsRMSA, Quenvale::Measurement(rmsA, now));
        Append(measurementsRMSB, Quenvale::Measurement(rmsB, now));
        Append(measurementsRMSC, Quenvale::Measurement(rmsC, now));
        break;
    }
    case 2:
        paramRMS = r.u16(1);
        paramThresholdLow = r.u16(3);
        paramThresholdHigh = r.u16(5);
        paramHysteresis = r.u16(7);
        paramPhasesSequence = r.u16(9);
        paramPhasesImbalance = r.u16(11);
        paramDeviation = r.u8(13);
        paramReleType = r.u8(14);
        paramIprimary = r.u16(15) & 0x0FFF;
        paramIsecondary = quint16(r.u8(16) >> 4);
        break;
    case 6:
        paramTThresholdLow = r.u16(1);
        paramTThresholdHigh = r.u16(3);
        paramTPhasesSequence = r.u16(5);
        paramTPhasesImbalance = r.u16(7);
        paramTNoPhase = r.u16(9);
        paramTDeviation = r.u16(11);
        paramTArchive = r.u16(13);
        break;
    case 8: {
        shiftAB = r.u16(1);
        shiftAC = r.u16(3);
        rmsIA = r.u16(5);
        rmsIB = r.u16(7);
        rmsIC = r.u16(9);
        for (int i = 0; i < 6; ++i)
            rtc[i] = r.u8(11 + i);
        const DateTime now = DateTime::Now();
        Append(measurementsA, Quenvale::Measurement(rmsIA / 10.0, now));
        Append(measurementsB, Quenvale::Measurement(rmsIB / 10.0, now));
        Append(measurementsC, Quenvale::Measurement(rmsIC / 10.0, now));
        break;
    }
    case 9: {
        Code::Version v;
        v.SetHiMeasurementBoard(r.u8(1));
        v.SetLoMeasurementBoard(r.u8(2));
        v.SetHiBTBoard(r.u8(3));
        v.SetLoBTBoard(r.u8(4));
        version = v;
        break;
    }
    case 12:
        shiftUIA = r.u16(1);
        shiftUIB = r.u16(3);
        shiftUIC = r.u16(5);
        status2 = r.u16(7);
        loadCoeff = r.u16(9);
        ui_imbalance = r.u16(11);
        evenDistributionCoeff = r.u16(13);
        break;
    case 15: {
        Code::Identificator id;
        id.SetIdentMeasurementBoard(r.u8(1));
        id.SetPcbMeasurementBoard(r.u8(2));
        id.SetIdentBTBoard(r.u8(3));
        id.SetPcbBTBoard(r.u8(4));
        id.SetProtocolVersion(r.u8(5));
        identificator = id;
        break;
    }
    case 16:
        paramLoadCoeff = r.u16(1);
        paramUI_imbalance = r.u16(3);
        paramEvenDistributionCoeff = r.u16(5);
        break;
    case 18:
        paramTLoadCoeff = r.u16(1);
        paramTUI_imbalance = r.u16(3);
        paramTEvenDistributionCoeff = r.u16(5);
        break;
    }
}

} // namespace Quenvale::Code
