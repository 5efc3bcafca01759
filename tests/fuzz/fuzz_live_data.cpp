// Live-data notifications of any type and length, one after another. A message of an unknown
// type, or shorter than its type's layout, must change nothing; one that decodes changes only
// what its type carries; the chart lists never pass 64 points and stay in step, their newest
// point being the value just decoded.
//
// Input: steps of one length byte and that many message bytes.

#include "FuzzSupport.h"

#include "sensor_link/LiveFields.h"
#include "sensor_link/ProtoTypeDevice.h"

#include <QHash>
#include <QSet>

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fuzz;
using Quenvale::Testing::fieldValues;
using Quenvale::Testing::liveFields;

namespace {

// Smallest message size that decodes, with the type byte counted in; longer messages decode too.
// Unknown types give -1, which the caller must test for before comparing sizes.
int lengthOf(quint8 type)
{
    switch (type) {
    case 1: case 2: case 8: return 17;
    case 6: case 12: return 15;
    case 9: return 5;
    case 15: return 6;
    case 16: case 18: return 7;
    default: return -1;
    }
}

// The fields a message of each type carries (names as in liveFields()).
bool mayChange(quint8 type, const QString &field)
{
    // These sets are upper limits: a listed field may keep its value, but a change to one that is
    // not listed fails. A name added to liveFields() therefore has to be added to the type that
    // carries it.
    static const QHash<int, QSet<QString>> carried{
        {1, {"Status", "Freq", "RmsA", "AmpA", "RmsB", "AmpB", "RmsC", "AmpC", "points RMSA", "points RMSB", "points RMSC"}},
        {2, {"ParamRMS", "ParamThresholdLow", "ParamThresholdHigh", "ParamHysteresis", "ParamPhasesSequence",
             "ParamPhasesImbalance", "ParamDeviation", "ParamReleType", "ParamIprimary", "ParamIsecondary"}},
        {6, {"ParamTThresholdLow", "ParamTThresholdHigh", "ParamTPhasesSequence", "ParamTPhasesImbalance",
             "ParamTNoPhase", "ParamTDeviation", "ParamTArchive"}},
        {8, {"ShiftAB", "ShiftAC", "RmsIA", "RmsIB", "RmsIC", "rtc0", "rtc1", "rtc2", "rtc3", "rtc4", "rtc5", "points A",
             "points B", "points C"}},
        {9, {"HiMeasurementBoard", "LoMeasurementBoard", "HiBTBoard", "LoBTBoard"}},
        {12, {"ShiftUIA", "ShiftUIB", "ShiftUIC", "Status2", "LoadCoeff", "UI_imbalance", "EvenDistributionCoeff"}},
        {15, {"IdentMeasurementBoard", "PcbMeasurementBoard", "IdentBTBoard", "PcbBTBoard", "ProtocolVersion"}},
        {16, {"ParamLoadCoeff", "ParamUI_imbalance", "ParamEvenDistributionCoeff"}},
        {18, {"ParamTLoadCoeff", "ParamTUI_imbalance", "ParamTEvenDistributionCoeff"}},
    };
    // An unknown type yields an empty set, so no field may change.
    return carried.value(type).contains(field);
}

// Runs after every message, including those that add no point, so a value that changes without a
// new point fails too once its list has entries.
template<typename Context>
void checkLists(const ProtoTypeDevice &d, Context context)
{
    const qsizetype currents = d.MeasurementsA().size();
    const qsizetype voltages = d.MeasurementsRMSA().size();
    check(currents <= 64 && voltages <= 64, [&] { return context() + QStringLiteral(": more than 64 points"); });
    // Equal lengths also make last() below valid on the C lists, as only the A and RMSA lists are
    // tested for being non-empty.
    check(d.MeasurementsB().size() == currents && d.MeasurementsC().size() == currents,
          [&] { return context() + QStringLiteral(": current lists out of step"); });
    check(d.MeasurementsRMSB().size() == voltages && d.MeasurementsRMSC().size() == voltages,
          [&] { return context() + QStringLiteral(": voltage lists out of step"); });
    if (voltages > 0)
        check(d.MeasurementsRMSA().last().Value() == d.RmsA() && d.MeasurementsRMSC().last().Value() == d.RmsC(),
              [&] { return context() + QStringLiteral(": newest voltage point"); });
    // Current points hold a tenth of the field's value: 123 in RmsIA must appear as 12.3. The
    // comparison is exact, so the point has to come from the same division.
    if (currents > 0)
        check(d.MeasurementsA().last().Value() == d.RmsIA() / 10.0 && d.MeasurementsC().last().Value() == d.RmsIC() / 10.0,
              [&] { return context() + QStringLiteral(": newest current point"); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    // A new device for each input keeps a failure reproducible from that input alone.
    ProtoTypeDevice d(nullptr);
    int step = 0;
    while (!in.atEnd()) {
        // Lengths run from 0 to 23, so messages can be empty, cut short or longer than the longest
        // layout of 17 bytes. A length byte of 30 asks for 6. Each pass uses up at least the
        // length byte, so the loop ends.
        const QByteArray message = in.bytes(in.byte() % 24);
        // The step is captured by value before the increment, so reports count messages from 0.
        const auto context = [&message, step] { return QStringLiteral("step %1, message %2").arg(step).arg(hex(message)); };
        ++step;
        // The snapshot has to be taken before SetData(). Both lists follow the order of
        // liveFields(), which lets an index find the field's name.
        const QList<int> before = fieldValues(d);
        d.SetData(message);
        const QList<int> after = fieldValues(d);
        const quint8 type = message.isEmpty() ? 0 : quint8(message[0]);
        // The test for a positive length keeps unknown types out, since any size is at least -1.
        // For example, type 9 needs 5 bytes: with 4 it must leave every field as it was.
        const bool decodes = !message.isEmpty() && lengthOf(type) > 0 && message.size() >= lengthOf(type);
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (before.at(i) == after.at(i))
                continue;
            const QString field = QString::fromLatin1(liveFields().at(i).name);
            check(decodes && mayChange(type, field), [&] { return context() + QStringLiteral(": %1 changed").arg(field); });
        }
        checkLists(d, context);
    }
    return 0;
}
