/*
 * Reads a ProtoTypeDevice through a single table of names and getters, so snapshots are taken by a
 * loop instead of by naming each property. Both snapshot functions walk that table: one gives bare
 * integers in table order, the other a map keyed by name. When two bare lists differ at some
 * index, the table row at the same index tells which field changed. A snapshot holds copies, so it
 * keeps its values while the device goes on changing.
 */
#pragma once

// Everything a live-data channel exposes, as one comparable map: tests compare the whole state
// before and after a message to show exactly what the message changed.

#include "sensor_link/ProtoTypeDevice.h"

#include <QList>
#include <QMap>
#include <QString>

namespace Quenvale::Testing {

using FieldMap = QMap<QString, int>;

// One row of the table. The getter is a plain function pointer, so only lambdas without captures
// fit, and what they read has to come from the device passed in.
struct LiveField
{
    // Points at a string literal, which lives as long as the program. It must be Latin-1, the
    // encoding fields() decodes, and unique, because a second row of the same name would replace
    // the first in the map while the bare list kept both.
    const char *name;
    // The value is reduced to int, so two states that differ only in what this conversion drops
    // compare as equal.
    int (*get)(const Quenvale::Code::ProtoTypeDevice &);
};

// The table is built on the first call and then shared: as the function is inline, every source
// file that includes this header gets the same one.
inline const QList<LiveField> &liveFields()
{
    using D = Quenvale::Code::ProtoTypeDevice;
    // Row order fixes the positions in fieldValues(): Status is at 0, Freq at 1, RmsA at 2. The
    // rtc rows index RTC() from 0 to 5 directly, so it must hold at least six elements. The
    // "points" rows record only how many points there are; replacing points without changing their
    // number leaves these rows as they were.
    static const QList<LiveField> table{
        {"Status", [](const D &d) { return int(d.Status()); }},
        {"Freq", [](const D &d) { return int(d.Freq()); }},
        {"RmsA", [](const D &d) { return int(d.RmsA()); }},
        {"AmpA", [](const D &d) { return int(d.AmpA()); }},
        {"RmsIA", [](const D &d) { return int(d.RmsIA()); }},
        {"RmsB", [](const D &d) { return int(d.RmsB()); }},
        {"AmpB", [](const D &d) { return int(d.AmpB()); }},
        {"RmsIB", [](const D &d) { return int(d.RmsIB()); }},
        {"RmsC", [](const D &d) { return int(d.RmsC()); }},
        {"AmpC", [](const D &d) { return int(d.AmpC()); }},
        {"RmsIC", [](const D &d) { return int(d.RmsIC()); }},
        {"ShiftAB", [](const D &d) { return int(d.ShiftAB()); }},
        {"ShiftAC", [](const D &d) { return int(d.ShiftAC()); }},
        {"ShiftUIA", [](const D &d) { return int(d.ShiftUIA()); }},
        {"ShiftUIB", [](const D &d) { return int(d.ShiftUIB()); }},
        {"ShiftUIC", [](const D &d) { return int(d.ShiftUIC()); }},
        {"Cntr", [](const D &d) { return int(d.Cntr()); }},
        {"Status2", [](const D &d) { return int(d.Status2()); }},
        {"LoadCoeff", [](const D &d) { return int(d.LoadCoeff()); }},
        {"UI_imbalance", [](const D &d) { return int(d.UI_imbalance()); }},
        {"EvenDistributionCoeff", [](const D &d) { return int(d.EvenDistributionCoeff()); }},
        {"ParamRMS", [](const D &d) { return int(d.ParamRMS()); }},
        {"ParamThresholdLow", [](const D &d) { return int(d.ParamThresholdLow()); }},
        {"ParamThresholdHigh", [](const D &d) { return int(d.ParamThresholdHigh()); }},
        {"ParamHysteresis", [](const D &d) { return int(d.ParamHysteresis()); }},
        {"ParamPhasesSequence", [](const D &d) { return int(d.ParamPhasesSequence()); }},
        {"ParamPhasesImbalance", [](const D &d) { return int(d.ParamPhasesImbalance()); }},
        {"ParamDeviation", [](const D &d) { return int(d.ParamDeviation()); }},
        {"ParamReleType", [](const D &d) { return int(d.ParamReleType()); }},
        {"ParamIprimary", [](const D &d) { return int(d.ParamIprimary()); }},
        {"ParamIsecondary", [](const D &d) { return int(d.ParamIsecondary()); }},
        {"ParamLoadCoeff", [](const D &d) { return int(d.ParamLoadCoeff()); }},
        {"ParamUI_imbalance", [](const D &d) { return int(d.ParamUI_imbalance()); }},
        {"ParamEvenDistributionCoeff", [](const D &d) { return int(d.ParamEvenDistributionCoeff()); }},
        {"ParamTThresholdLow", [](const D &d) { return int(d.ParamTThresholdLow()); }},
        {"ParamTThresholdHigh", [](const D &d) { return int(d.ParamTThresholdHigh()); }},
        {"ParamTPhasesSequence", [](const D &d) { return int(d.ParamTPhasesSequence()); }},
        {"ParamTPhasesImbalance", [](const D &d) { return int(d.ParamTPhasesImbalance()); }},
        {"ParamTNoPhase", [](const D &d) { return int(d.ParamTNoPhase()); }},
        {"ParamTDeviation", [](const D &d) { return int(d.ParamTDeviation()); }},
        {"ParamTArchive", [](const D &d) { return int(d.ParamTArchive()); }},
        {"ParamTLoadCoeff", [](const D &d) { return int(d.ParamTLoadCoeff()); }},
        {"ParamTUI_imbalance", [](const D &d) { return int(d.ParamTUI_imbalance()); }},
        {"ParamTEvenDistributionCoeff", [](const D &d) { return int(d.ParamTEvenDistributionCoeff()); }},
        {"rtc0", [](const D &d) { return int(d.RTC()[0]); }},
        {"rtc1", [](const D &d) { return int(d.RTC()[1]); }},
        {"rtc2", [](const D &d) { return int(d.RTC()[2]); }},
        {"rtc3", [](const D &d) { return int(d.RTC()[3]); }},
        {"rtc4", [](const D &d) { return int(d.RTC()[4]); }},
        {"rtc5", [](const D &d) { return int(d.RTC()[5]); }},
        {"HiMeasurementBoard", [](const D &d) { return int(d.Version().HiMeasurementBoard()); }},
        {"LoMeasurementBoard", [](const D &d) { return int(d.Version().LoMeasurementBoard()); }},
        {"HiBTBoard", [](const D &d) { return int(d.Version().HiBTBoard()); }},
        {"LoBTBoard", [](const D &d) { return int(d.Version().LoBTBoard()); }},
        {"IdentMeasurementBoard", [](const D &d) { return int(d.Identificator().IdentMeasurementBoard()); }},
        {"PcbMeasurementBoard", [](const D &d) { return int(d.Identificator().PcbMeasurementBoard()); }},
        {"IdentBTBoard", [](const D &d) { return int(d.Identificator().IdentBTBoard()); }},
        {"PcbBTBoard", [](const D &d) { return int(d.Identificator().PcbBTBoard()); }},
        {"ProtocolVersion", [](const D &d) { return int(d.Identificator().ProtocolVersion()); }},
        {"points A", [](const D &d) { return int(d.MeasurementsA().size()); }},
        {"points B", [](const D &d) { return int(d.MeasurementsB().size()); }},
        {"points C", [](const D &d) { return int(d.MeasurementsC().size()); }},
        {"points RMSA", [](const D &d) { return int(d.MeasurementsRMSA().size()); }},
        {"points RMSB", [](const D &d) { return int(d.MeasurementsRMSB().size()); }},
        {"points RMSC", [](const D &d) { return int(d.MeasurementsRMSC().size()); }},
    };
    return table;
}

// The values alone, in the order of liveFields(): cheap enough to take at every message.
inline QList<int> fieldValues(const Quenvale::Code::ProtoTypeDevice &d)
{
    // Lists from two calls can be compared index by index, since the table never changes while the
    // program runs.
    QList<int> out;
    out.reserve(liveFields().size());
    for (const LiveField &f : liveFields())
        out.append(f.get(d));
    return out;
}

// The slower, readable form: a device whose Status() is 3 gives the entry "Status" with value 3.
// QMap sorts by name, so the table's order is lost here.
inline FieldMap fields(const Quenvale::Code::ProtoTypeDevice &d)
{
    FieldMap out;
    for (const LiveField &f : liveFields())
        out.insert(QString::fromLatin1(f.name), f.get(d));
    return out;
}

} // namespace Quenvale::Testing
