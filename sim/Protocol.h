// Byte layouts the relay sends and accepts on its GATT characteristics.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <cstdint>

namespace Quenvale::Sim {

namespace Uuids {
inline constexpr char DataService[] = "f97b0001-4d90-f191-5841-31a1c844f24f";
inline constexpr char DataWrite[] = "f97b0002-4d90-f191-5841-31a1c844f24f";
inline constexpr char DataRead[] = "f97b0003-4d90-f191-5841-31a1c844f24f";
inline constexpr char ArchService[] = "f97b0010-4d90-f191-5841-31a1c844f24f";
inline constexpr char ArchWrite[] = "f97b0004-4d90-f191-5841-31a1c844f24f";
inline constexpr char ArchRead[] = "f97b0005-4d90-f191-5841-31a1c844f24f";
inline constexpr char LocService[] = "f97b0020-4d90-f191-5841-31a1c844f24f";
inline constexpr char LocWrite[] = "f97b0006-4d90-f191-5841-31a1c844f24f";
inline constexpr char LocRead[] = "f97b0007-4d90-f191-5841-31a1c844f24f";
inline constexpr char VerService[] = "f97b0030-4d90-f191-5841-31a1c844f24f";
inline constexpr char Cccd[] = "00002902-0000-1000-8000-00805f9b34fb";
inline constexpr char GapService[] = "00001800-0000-1000-8000-00805f9b34fb";
inline constexpr char GattService[] = "00001801-0000-1000-8000-00805f9b34fb";
inline constexpr char BatteryService[] = "0000180f-0000-1000-8000-00805f9b34fb";
inline constexpr char BatteryLevel[] = "00002a19-0000-1000-8000-00805f9b34fb";
} // namespace Uuids

void putLe16(QByteArray &out, quint16 v);
quint16 getLe16(const QByteArray &in, int offset);

// Device date and time: year - 2000, month, day, hour, minute, second.
QByteArray encodeDeviceTime(const QDateTime &t);
// The six bytes as a local date and time; invalid when they do not form one.
QDateTime decodeDeviceTime(const QByteArray &bytes, int offset);

struct LiveSample {
    quint16 status = 0x8000;
    quint16 freq = 50;
    quint16 rms[3] = {230, 230, 230};
    quint16 amp[3] = {325, 325, 325};
    quint16 current[3] = {50, 50, 50}; // tenths of an ampere
    quint16 shiftAB = 120;
    quint16 shiftAC = 240;
    quint16 shiftUI[3] = {30, 30, 30};
    quint16 status2 = 0;
    quint16 loadCoeff = 80;
    quint16 uiImbalance = 3;
    quint16 evenDistribution = 97;
};

// Deterministic three-phase values for tick n: near 230 V, a few amperes, ~50 Hz.
LiveSample liveSample(quint64 n, quint32 seed);

QByteArray liveType1(const LiveSample &s);
QByteArray liveType8(const LiveSample &s, const QDateTime &clock);
QByteArray liveType12(const LiveSample &s);

// One archive entry: the three records at the same position.
struct ArchiveEntry {
    quint16 status = 0x8000;
    quint16 rms[3] = {230, 230, 230};
    quint16 current[3] = {50, 50, 50};
    quint8 freq = 50;
    quint8 shiftAB = 120;
    quint8 shiftAC = 240;
    quint8 shiftUI[3] = {30, 30, 30};
    QDateTime time;
};

// Entry `index` of an archive of `size` entries whose last entry is at `last`,
// one entry every `periodSeconds`. Error archive entries carry fault status bits.
ArchiveEntry archiveEntry(int index, int size, const QDateTime &last, int periodSeconds, bool errorArchive, quint32 seed);

// Record messages for one entry: voltage, current, frequency and phase shifts (13 bytes for a
// motor controller, 10 otherwise). `base` is 0x20 for the measurement archive, 0x30 for errors.
QList<QByteArray> archiveRecords(const ArchiveEntry &e, quint8 base, bool motor, bool invalidDate);
QByteArray archiveCount(quint8 base, quint16 count); // base + 4
QByteArray archiveCompletion(quint8 base);           // base + 3

} // namespace Quenvale::Sim
