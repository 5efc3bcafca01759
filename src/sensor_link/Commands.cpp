/*
 * Builds the messages sent to the relay as byte arrays, without keeping any state. The parameter
 * and clock blocks are created at full length and filled at fixed offsets after the code byte, so
 * a new or moved field changes both the length and the offsets behind it.
 */
#include "Commands.h"

namespace Quenvale::Code::Commands {

namespace {

// Writes two bytes, so offset + 1 must lie inside the message. 70000 is 0x11170 and goes out as 70
// 11, which reads back as 4464.
void put16(QByteArray &message, int offset, qint32 value)
{
    message[offset] = char(value & 0xFF);
    message[offset + 1] = char((value >> 8) & 0xFF);
}

QByteArray motorBlock(quint8 code, const MotorValues &values)
{
    QByteArray m(7, '\0');
    m[0] = char(code);
    put16(m, 1, values.loadCoeff);
    put16(m, 3, values.uiImbalance);
    put16(m, 5, values.evenDistributionCoeff);
    return m;
}

} // namespace

QByteArray Request(quint8 code)
{
    return QByteArray(1, char(code));
}

QByteArray ParametersBlock(const Parameters &values)
{
    QByteArray m(17, '\0');
    m[0] = char(WriteParameters);
    put16(m, 1, values.rms);
    put16(m, 3, values.thresholdLow);
    put16(m, 5, values.thresholdHigh);
    put16(m, 7, values.hysteresis);
    put16(m, 9, values.phasesSequence);
    put16(m, 11, values.phasesImbalance);
    m[13] = char(values.deviation & 0xFF);
    m[14] = char(values.releType & 0xFF);
    // Bytes 15 and 16: a little-endian word, primary current in the low 12 bits, secondary in
    // the high 4.
    m[15] = char(values.iprimary & 0xFF);
    // Primary 1000 (0x3E8) with secondary 5 gives E8 in byte 15 and 53 here.
    m[16] = char(((values.iprimary >> 8) & 0x0F) | ((values.isecondary << 4) & 0xF0));
    return m;
}

QByteArray MotorParametersBlock(const MotorValues &values)
{
    return motorBlock(WriteMotorParameters, values);
}

QByteArray TParametersBlock(const TParameters &values)
{
    QByteArray m(15, '\0');
    m[0] = char(WriteTParameters);
    put16(m, 1, values.thresholdLow);
    put16(m, 3, values.thresholdHigh);
    put16(m, 5, values.phasesSequence);
    put16(m, 7, values.phasesImbalance);
    put16(m, 9, values.noPhase);
    // A whole word here, but a single byte in ParametersBlock.
    put16(m, 11, values.deviation);
    put16(m, 13, values.archive);
    return m;
}

QByteArray MotorTParametersBlock(const MotorValues &values)
{
    return motorBlock(WriteMotorTParameters, values);
}

QByteArray ClockBlock(const QDateTime &localNow)
{
    const QDate date = localNow.date();
    const QTime time = localNow.time();
    QByteArray m(7, '\0');
    m[0] = char(WriteClock);
    // Fields are plain binary: 2031 is sent as 0x1F.
    m[1] = char(date.year() % 100);
    m[2] = char(date.month());
    m[3] = char(date.day());
    m[4] = char(time.hour());
    m[5] = char(time.minute());
    m[6] = char(time.second());
    return m;
}

QByteArray LocationText(const QString &text)
{
    // Cuts after encoding, so the limit counts bytes: of ten Cyrillic letters, eight and half of
    // the ninth remain. Shorter text is not padded.
    return text.toUtf8().left(17);
}

} // namespace Quenvale::Code::Commands
