/*
 * Defines two small byte records and the static checks that read them. ProtoTypeDevice fills a
 * fresh record from each type-9 or type-15 message and then replaces its own, so a copy taken
 * earlier keeps its old values. The checks depend on nothing but their arguments.
 */
#pragma once

// The relay's firmware versions and identification, and the two capabilities derived from them.

#include <QtGlobal>

namespace Quenvale::Code {

class Version
{
public:
    Version() = default;

    quint8 HiMeasurementBoard() const { return m_hiMeasurementBoard; }
    void SetHiMeasurementBoard(quint8 v) { m_hiMeasurementBoard = v; }
    quint8 LoMeasurementBoard() const { return m_loMeasurementBoard; }
    void SetLoMeasurementBoard(quint8 v) { m_loMeasurementBoard = v; }
    quint8 HiBTBoard() const { return m_hiBTBoard; }
    void SetHiBTBoard(quint8 v) { m_hiBTBoard = v; }
    quint8 LoBTBoard() const { return m_loBTBoard; }
    void SetLoBTBoard(quint8 v) { m_loBTBoard = v; }

    // Compares all four bytes; a field added later joins the comparison by itself.
    friend bool operator==(const Version &, const Version &) = default;

private:
    quint8 m_hiMeasurementBoard = 0;
    quint8 m_loMeasurementBoard = 0;
    quint8 m_hiBTBoard = 0;
    quint8 m_loBTBoard = 0;
};

// Board kinds, board revisions as sent, and the protocol version, one byte each in message order
// from byte 1 to byte 5.
class Identificator
{
public:
    Identificator() = default;

    quint8 IdentMeasurementBoard() const { return m_identMeasurementBoard; }
    void SetIdentMeasurementBoard(quint8 v) { m_identMeasurementBoard = v; }
    quint8 PcbMeasurementBoard() const { return m_pcbMeasurementBoard; }
    void SetPcbMeasurementBoard(quint8 v) { m_pcbMeasurementBoard = v; }
    quint8 IdentBTBoard() const { return m_identBTBoard; }
    void SetIdentBTBoard(quint8 v) { m_identBTBoard = v; }
    quint8 PcbBTBoard() const { return m_pcbBTBoard; }
    void SetPcbBTBoard(quint8 v) { m_pcbBTBoard = v; }
    quint8 ProtocolVersion() const { return m_protocolVersion; }
    void SetProtocolVersion(quint8 v) { m_protocolVersion = v; }

    friend bool operator==(const Identificator &, const Identificator &) = default;

private:
    quint8 m_identMeasurementBoard = 0;
    quint8 m_pcbMeasurementBoard = 0;
    quint8 m_identBTBoard = 0;
    quint8 m_pcbBTBoard = 0;
    quint8 m_protocolVersion = 0;
};

class VersionControl
{
public:
    VersionControl() = delete;

    // The motor-controller variant identifies its measurement board as kind 2.
    static bool IsMotorController(const Identificator &identificator);
    // The identification picks the rule, and the version counts only for Bluetooth board kinds 0
    // and 3. Two default records give false, since version 0 is below both minimums.
    static bool IsErrorArchiveAvailable(const Identificator &identificator, const Version &version);
};

} // namespace Quenvale::Code
