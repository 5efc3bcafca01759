/*
 * Plain value types that hold one decoded archive entry in three parts. The archive decoder fills
 * them through the setters, and the text and chart code reads them back by list position. Numbers
 * are kept as received, without scaling, so a reader has to apply the unit itself.
 */
#pragma once

// The records of one archive entry: the voltage, current and frequency-and-phase-shift records at
// the same position of their lists describe the same entry.

#include "platform/DateTime.h"

#include <QtGlobal>

namespace Quenvale {

// The voltage part leads the entry: the archive text takes its date and its status columns from
// here, not from the current or form record.
class ArchiveMeasurementVoltage
{
public:
    ArchiveMeasurementVoltage() = default;

    // Raw status bits; the archive text hands them to Register for decoding.
    quint16 Status() const { return m_status; }
    void SetStatus(quint16 v) { m_status = v; }
    quint16 RmsA() const { return m_rmsA; }
    void SetRmsA(quint16 v) { m_rmsA = v; }
    quint16 RmsB() const { return m_rmsB; }
    void SetRmsB(quint16 v) { m_rmsB = v; }
    quint16 RmsC() const { return m_rmsC; }
    void SetRmsC(quint16 v) { m_rmsC = v; }
    // The zero date when the message carried no valid date.
    DateTime Timestamp() const { return m_timestamp; }
    void SetTimestamp(DateTime v) { m_timestamp = v; }
    qint64 TimestampTick() const { return m_timestamp.Ticks(); }

    // Compares every field, timestamp included, so equal readings taken at different times are
    // unequal.
    friend bool operator==(const ArchiveMeasurementVoltage &, const ArchiveMeasurementVoltage &) = default;

private:
    quint16 m_status = 0;
    quint16 m_rmsA = 0;
    quint16 m_rmsB = 0;
    quint16 m_rmsC = 0;
    DateTime m_timestamp;
};

// Same shape as the voltage record, but its readings are scaled: a stored 123 means 12.3 A.
class ArchiveMeasurementCurrent
{
public:
    ArchiveMeasurementCurrent() = default;

    // Kept from the message; the archive text does not print it.
    quint16 Status() const { return m_status; }
    void SetStatus(quint16 v) { m_status = v; }
    // Tenths of an ampere, as the relay sends them.
    quint16 RmsIA() const { return m_rmsIA; }
    void SetRmsIA(quint16 v) { m_rmsIA = v; }
    quint16 RmsIB() const { return m_rmsIB; }
    void SetRmsIB(quint16 v) { m_rmsIB = v; }
    quint16 RmsIC() const { return m_rmsIC; }
    void SetRmsIC(quint16 v) { m_rmsIC = v; }
    DateTime Timestamp() const { return m_timestamp; }
    void SetTimestamp(DateTime v) { m_timestamp = v; }
    qint64 TimestampTick() const { return m_timestamp.Ticks(); }

    friend bool operator==(const ArchiveMeasurementCurrent &, const ArchiveMeasurementCurrent &) = default;

private:
    quint16 m_status = 0;
    quint16 m_rmsIA = 0;
    quint16 m_rmsIB = 0;
    quint16 m_rmsIC = 0;
    DateTime m_timestamp;
};

// Frequency and phase shifts. The decoder fills each number from a single byte, so decoded values
// stay within 0 to 255 although the fields are wider.
class ArchiveForm
{
public:
    ArchiveForm() = default;

    quint16 Freq() const { return m_freq; }
    void SetFreq(quint16 v) { m_freq = v; }
    quint16 ShiftAB() const { return m_shiftAB; }
    void SetShiftAB(quint16 v) { m_shiftAB = v; }
    quint16 ShiftAC() const { return m_shiftAC; }
    void SetShiftAC(quint16 v) { m_shiftAC = v; }
    DateTime Timestamp() const { return m_timestamp; }
    void SetTimestamp(DateTime v) { m_timestamp = v; }
    qint64 TimestampTick() const { return m_timestamp.Ticks(); }
    // The three voltage-current shifts stay 0 unless the message had the longer layout that
    // carries them.
    quint16 ShiftUIA() const { return m_shiftUIA; }
    void SetShiftUIA(quint16 v) { m_shiftUIA = v; }
    quint16 ShiftUIB() const { return m_shiftUIB; }
    void SetShiftUIB(quint16 v) { m_shiftUIB = v; }
    quint16 ShiftUIC() const { return m_shiftUIC; }
    void SetShiftUIC(quint16 v) { m_shiftUIC = v; }

    friend bool operator==(const ArchiveForm &, const ArchiveForm &) = default;

private:
    quint16 m_freq = 0;
    quint16 m_shiftAB = 0;
    quint16 m_shiftAC = 0;
    DateTime m_timestamp;
    quint16 m_shiftUIA = 0;
    quint16 m_shiftUIB = 0;
    quint16 m_shiftUIC = 0;
};

} // namespace Quenvale
