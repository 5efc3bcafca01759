#pragma once

// The commands the relay takes, byte for byte. The first byte is the command code; 16-bit
// fields go low byte first; a value wider than its field keeps only the field's low bits (no
// range check, no clamping). A request's answer comes back with the request's code as its type,
// and a parameter block has the layout of the answer it replaces (decoded by ProtoTypeDevice),
// so a value written is read back where it was written.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace Quenvale::Code::Commands {

// On the live-data write characteristic.
inline constexpr quint8 RequestParameters = 0x02;
inline constexpr quint8 WriteParameters = 0x03;
inline constexpr quint8 WriteClock = 0x05;
inline constexpr quint8 RequestTParameters = 0x06;
inline constexpr quint8 WriteTParameters = 0x07;
inline constexpr quint8 RequestVersion = 0x09;
inline constexpr quint8 RequestIdentificator = 0x0F;
// A motor controller's second message of each parameter command.
inline constexpr quint8 RequestMotorParameters = 0x10;
inline constexpr quint8 WriteMotorParameters = 0x11;
inline constexpr quint8 RequestMotorTParameters = 0x12;
inline constexpr quint8 WriteMotorTParameters = 0x13;

// On the archive write characteristic: arm, then read 50 ms later; stop on its own.
inline constexpr quint8 ArmArchive = 0x73;
inline constexpr quint8 ReadArchive = 0x71;
inline constexpr quint8 StopArchive = 0x72;
inline constexpr quint8 ArmErrArchive = 0x83;
inline constexpr quint8 ReadErrArchive = 0x81;
inline constexpr quint8 StopErrArchive = 0x82;

struct Parameters
{
    qint32 rms = 0;
    qint32 thresholdLow = 0;
    qint32 thresholdHigh = 0;
    qint32 hysteresis = 0;
    qint32 phasesSequence = 0;
    qint32 phasesImbalance = 0;
    qint32 deviation = 0;
    qint32 releType = 0;
    qint32 iprimary = 0;
    qint32 isecondary = 0;
};

struct TParameters
{
    qint32 thresholdLow = 0;
    qint32 thresholdHigh = 0;
    qint32 phasesSequence = 0;
    qint32 phasesImbalance = 0;
    qint32 noPhase = 0;
    qint32 deviation = 0;
    qint32 archive = 0;
};

// The motor controller's three values, as parameters and as time parameters alike.
struct MotorValues
{
    qint32 loadCoeff = 0;
    qint32 uiImbalance = 0;
    qint32 evenDistributionCoeff = 0;
};

// A command without data: its code alone.
QByteArray Request(quint8 code);
// 0x03, 17 bytes.
QByteArray ParametersBlock(const Parameters &values);
// 0x11, 7 bytes.
QByteArray MotorParametersBlock(const MotorValues &values);
// 0x07, 15 bytes.
QByteArray TParametersBlock(const TParameters &values);
// 0x13, 7 bytes.
QByteArray MotorTParametersBlock(const MotorValues &values);
// 0x05, 7 bytes: year modulo 100, month, day, hour, minute, second of the local time given.
QByteArray ClockBlock(const QDateTime &localNow);
// The location text on its own characteristic: UTF-8, no code byte, at most 17 bytes even when
// the cut falls inside a character.
QByteArray LocationText(const QString &text);

} // namespace Quenvale::Code::Commands
