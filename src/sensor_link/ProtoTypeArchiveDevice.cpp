#include "ProtoTypeArchiveDevice.h"

#include "ProtoTypeUUIDs.h"
#include "platform/Formatting.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace Quenvale::Code {

namespace {

// Unsigned view of the bytes, so values from 0x80 up do not turn negative when widened. The
// pointer is valid only while the array lives unchanged.
const quint8 *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const quint8 *>(data.constData());
}

// Low byte first: 2C 01 reads as 0x012C, which is 300. There is no bounds check here, so callers
// must have verified that offset + 1 lies inside the data.
quint16 u16(const QByteArray &data, int offset)
{
    const quint8 *b = bytesOf(data);
    return quint16(b[offset] | (b[offset + 1] << 8));
}

// The six date bytes at `offset`; the zero date when they are missing or form no valid date.
DateTime dateAt(const QByteArray &data, int offset)
{
    if (data.size() < offset + 6)
        return DateTime();
    const quint8 *b = bytesOf(data) + offset;
    // The bytes are plain binary, not BCD: a first byte of 24 (0x18) gives the year 2024.
    return DateTime::FromParts(2000 + b[0], b[1], b[2], b[3], b[4], b[5]).value_or(DateTime());
}

// Smallest lengths that can be decoded, type byte included: 1 + 4 * 2 for a voltage or current
// record, 1 + 3 for a form record, 1 + 2 for a count. The date is not part of the minimum, so a
// record without one is still kept.
constexpr int RecordMinimum = 9;
constexpr int FormMinimum = 4;
constexpr int CountMinimum = 3;

// Needs at least RecordMinimum bytes. The date fills bytes 9 to 14, so a message of 9 to 14 bytes
// yields a record with the zero date.
ArchiveMeasurementVoltage voltageRecord(const QByteArray &data)
{
    ArchiveMeasurementVoltage v;
    v.SetStatus(u16(data, 1));
    v.SetRmsA(u16(data, 3));
    v.SetRmsB(u16(data, 5));
    v.SetRmsC(u16(data, 7));
    v.SetTimestamp(dateAt(data, 9));
    return v;
}

// Same layout and precondition as voltageRecord; the currents stay in tenths here and are divided
// only by the readers.
ArchiveMeasurementCurrent currentRecord(const QByteArray &data)
{
    ArchiveMeasurementCurrent c;
    c.SetStatus(u16(data, 1));
    c.SetRmsIA(u16(data, 3));
    c.SetRmsIB(u16(data, 5));
    c.SetRmsIC(u16(data, 7));
    c.SetTimestamp(dateAt(data, 9));
    return c;
}

ArchiveForm formRecord(const QByteArray &data)
{
    const quint8 *b = bytesOf(data);
    ArchiveForm f;
    // One byte per value, unlike the two-byte fields of the other records.
    f.SetFreq(b[1]);
    f.SetShiftAB(b[2]);
    f.SetShiftAC(b[3]);
    // The layout depends on the whole message's length: 10 bytes without, 13 with the
    // voltage-current shifts; any other length carries no date.
    if (data.size() == 10) {
        f.SetTimestamp(dateAt(data, 4));
    } else if (data.size() == 13) {
        f.SetShiftUIA(b[4]);
        f.SetShiftUIB(b[5]);
        f.SetShiftUIC(b[6]);
        f.SetTimestamp(dateAt(data, 7));
    }
    return f;
}

// Room for the announced entries at once: no list grows by copying itself over and over, and
// none ends with up to half its room unused. The count is at most 65535, so is the room.
void reserveFor(quint16 count, QList<ArchiveMeasurementVoltage> &voltage, QList<ArchiveMeasurementCurrent> &current,
                QList<ArchiveForm> &form)
{
    voltage.reserve(std::max<qsizetype>(voltage.size(), count));
    current.reserve(std::max<qsizetype>(current.size(), count));
    form.reserve(std::max<qsizetype>(form.size(), count));
}

// Percentage of the announced entries that have arrived in all three lists; 0 until a count is
// known, which also avoids dividing by zero.
int progress(quint16 size, qsizetype a, qsizetype b, qsizetype c)
{
    if (size == 0)
        return 0;
    // The shortest list decides: with 3, 3 and 2 records of 4 announced, two entries are whole and
    // the result is 50.
    const qsizetype n = std::min({a, b, c});
    // Single precision at every step, then truncation: 1 of 3 shows 33, 2 of 3 shows 67.
    float value = float(n) * 100.0f;
    value = value / float(size);
    value = value + 0.5f;
    const long long percent = (long long)value;
    // More records than announced still show 100. Rounding can also reach 100 early, as 199 of 200
    // does, so completion has to be read from the flag, not from here.
    return percent > 100 ? 100 : int(percent);
}

// The relay names itself: a line break, another control character or a ";" in its name would
// split the first line or shift its fields, so each becomes "_".
QString nameForFirstLine(QString name)
{
    for (QChar &c : name) {
        const QChar::Category category = c.category();
        if (c == u';' || category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = u'_';
    }
    return name;
}

QString firstLine(const QString &deviceName, const QString &marker, const DateTime &start)
{
    const DatePattern pattern(u"dd/MM/yy HH:mm:ss");
    QString line = nameForFirstLine(deviceName) + u';' + marker;
    pattern.appendTo(line, start);
    line += u';';
    pattern.appendTo(line, DateTime::Now());
    line += u';';
    return line;
}

} // namespace

ProtoTypeArchiveDevice::ProtoTypeArchiveDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_ARCH_READ), parent)
{
}

void ProtoTypeArchiveDevice::SetData(QByteArray data, Code::Identificator identificator)
{
    if (data.isEmpty())
        return;
    const qsizetype length = data.size();
    switch (quint8(data.at(0))) {
    case 0x20:
        if (length >= RecordMinimum)
            measurementsVoltage.append(voltageRecord(data));
        break;
    case 0x21:
        if (length >= RecordMinimum)
            measurementsCurrent.append(currentRecord(data));
        break;
    case 0x22:
        if (length >= FormMinimum)
            measurementsForm.append(formRecord(data));
        break;
    case 0x23:
        isComplete = true;
        ArchiveTextSeparated(identificator);
        break;
    case 0x24:
        if (length >= CountMinimum) {
            size = u16(data, 1);
            reserveFor(size, measurementsVoltage, measurementsCurrent, measurementsForm);
        }
        break;
    case 0x30:
        if (length >= RecordMinimum)
            errMeasurementsVoltage.append(voltageRecord(data));
        break;
    case 0x31:
        if (length >= RecordMinimum)
            errMeasurementsCurrent.append(currentRecord(data));
        break;
    case 0x32:
        if (length >= FormMinimum)
            errMeasurementsForm.append(formRecord(data));
        break;
    case 0x33:
        isErrComplete = true;
        ErrArchiveTextSeparated(identificator);
        break;
    case 0x34:
        if (length >= CountMinimum) {
            errSize = u16(data, 1);
            reserveFor(errSize, errMeasurementsVoltage, errMeasurementsCurrent, errMeasurementsForm);
        }
        break;
    default:
        break;
    }
}

// Only resets local state and sends nothing to the relay. SetData appends, so without this the
// records of a new download would follow the old ones.
void ProtoTypeArchiveDevice::ReadArchive()
{
    measurementsVoltage = {};
    measurementsCurrent = {};
    measurementsForm = {};
    isComplete = false;
    // Progress reads 0 until the next count message.
    size = 0;
    // Fixed once per download, so the file name and the first line carry the same start time.
    stamp = DateTime::Now();
}

// Leaves the measurement archive untouched, so its records and progress survive an error download.
void ProtoTypeArchiveDevice::ReadErrArchive()
{
    errMeasurementsVoltage = {};
    errMeasurementsCurrent = {};
    errMeasurementsForm = {};
    isErrComplete = false;
    errSize = 0;
    errStamp = DateTime::Now();
}

// Based on the lists as they are now, so it can be polled during a download.
int ProtoTypeArchiveDevice::GetProgress() const
{
    return progress(size, measurementsVoltage.size(), measurementsCurrent.size(), measurementsForm.size());
}

int ProtoTypeArchiveDevice::GetErrProgress() const
{
    return progress(errSize, errMeasurementsVoltage.size(), errMeasurementsCurrent.size(), errMeasurementsForm.size());
}

namespace {

// Copies one number out of every record, applying `get` to each, so the result does not change
// when more records arrive.
template<typename Record, typename Get>
QList<double> series(const QList<Record> &records, Get get)
{
    QList<double> values;
    values.reserve(records.size());
    for (const Record &r : records)
        values.append(get(r));
    return values;
}

// Takes voltage records only, the same source as the dates in the archive text. During a download
// the current lists may be shorter or longer than this one.
QList<DateTime> timestamps(const QList<ArchiveMeasurementVoltage> &records)
{
    QList<DateTime> values;
    values.reserve(records.size());
    for (const ArchiveMeasurementVoltage &r : records)
        values.append(DateTime::FromTicks(r.TimestampTick()));
    return values;
}

} // namespace

QList<double> ProtoTypeArchiveDevice::GetRMSA() const { return series(measurementsVoltage, [](auto &r) { return double(r.RmsA()); }); }
QList<double> ProtoTypeArchiveDevice::GetRMSB() const { return series(measurementsVoltage, [](auto &r) { return double(r.RmsB()); }); }
QList<double> ProtoTypeArchiveDevice::GetRMSC() const { return series(measurementsVoltage, [](auto &r) { return double(r.RmsC()); }); }
// Dividing by 10.0 keeps the decimal: a stored 123 becomes 12.3, where integer division would give
// 12.
QList<double> ProtoTypeArchiveDevice::GetRmsIA() const { return series(measurementsCurrent, [](auto &r) { return r.RmsIA() / 10.0; }); }
QList<double> ProtoTypeArchiveDevice::GetRmsIB() const { return series(measurementsCurrent, [](auto &r) { return r.RmsIB() / 10.0; }); }
QList<double> ProtoTypeArchiveDevice::GetRmsIC() const { return series(measurementsCurrent, [](auto &r) { return r.RmsIC() / 10.0; }); }
// The error getters mirror the ones above on the error lists, with the same scaling.
QList<double> ProtoTypeArchiveDevice::GetErrRMSA() const { return series(errMeasurementsVoltage, [](auto &r) { return double(r.RmsA()); }); }
QList<double> ProtoTypeArchiveDevice::GetErrRMSB() const { return series(errMeasurementsVoltage, [](auto &r) { return double(r.RmsB()); }); }
QList<double> ProtoTypeArchiveDevice::GetErrRMSC() const { return series(errMeasurementsVoltage, [](auto &r) { return double(r.RmsC()); }); }
QList<double> ProtoTypeArchiveDevice::GetErrRmsIA() const { return series(errMeasurementsCurrent, [](auto &r) { return r.RmsIA() / 10.0; }); }
QList<double> ProtoTypeArchiveDevice::GetErrRmsIB() const { return series(errMeasurementsCurrent, [](auto &r) { return r.RmsIB() / 10.0; }); }
QList<double> ProtoTypeArchiveDevice::GetErrRmsIC() const { return series(errMeasurementsCurrent, [](auto &r) { return r.RmsIC() / 10.0; }); }
QList<DateTime> ProtoTypeArchiveDevice::GetTimestamps() const { return timestamps(measurementsVoltage); }
QList<DateTime> ProtoTypeArchiveDevice::GetErrTimestamps() const { return timestamps(errMeasurementsVoltage); }

ArchiveLines ProtoTypeArchiveDevice::ArchiveText(const QList<ArchiveMeasurementVoltage> &voltage,
                                                 const QList<ArchiveMeasurementCurrent> &current,
                                                 const QList<ArchiveForm> &form, bool longForm)
{
    return ArchiveLines(voltage, current, form, longForm);
}

void ProtoTypeArchiveDevice::ArchiveTextSeparated(const Code::Identificator &identificator)
{
    // A new text over the records as they stand, swapped in whole: a holder of the previous text
    // keeps it unchanged, and records that arrive later are not in it.
    archive = ArchiveText(measurementsVoltage, measurementsCurrent, measurementsForm,
                          VersionControl::IsMotorController(identificator));
}

// As for the measurement archive, a motor controller gets the long form and other devices the
// short one.
void ProtoTypeArchiveDevice::ErrArchiveTextSeparated(const Code::Identificator &identificator)
{
    errArchive = ArchiveText(errMeasurementsVoltage, errMeasurementsCurrent, errMeasurementsForm,
                             VersionControl::IsMotorController(identificator));
}

void ProtoTypeArchiveDevice::AddNameToArchive(QString deviceName)
{
    // Call once after each completion: a second call adds another name line, and an earlier one is
    // lost when the completion replaces the text.
    archive.prepend(firstLine(deviceName, QString(), stamp));
}

void ProtoTypeArchiveDevice::AddNameToErrArchive(QString deviceName)
{
    errArchive.prepend(firstLine(deviceName, QStringLiteral("ERRORS;"), errStamp));
}

QString ProtoTypeArchiveDevice::FileSafeName(QString name)
{
    // The characters invalid in Windows file names, used everywhere so that a saved archive keeps
    // its name on a Windows machine or a FAT stick, and the other control characters (DEL and
    // U+0080 to U+009F), which no file manager shows: every run of them becomes one "_", and so
    // does a run of full stops at the very end together with invalid characters right before it.
    static const QRegularExpression invalid(QStringLiteral(
        "([\\x{0}-\\x{1F}\\x{7F}-\\x{9F}\"<>|:*?\\\\/]*\\.+$)|([\\x{0}-\\x{1F}\\x{7F}-\\x{9F}\"<>|:*?\\\\/]+)"));
    // A lone surrogate is not text the expression can match at all, and would leave every invalid
    // character in place; it becomes a replacement character first.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
        else if (name.at(i).isSurrogate())
            name[i] = QChar::ReplacementCharacter;
    }
    return name.replace(invalid, QStringLiteral("_"));
}

QString ProtoTypeArchiveDevice::ArchiveName(QString deviceName) const
{
    // The whole name is cleaned, extension included. For "Relay/1" and a start of 08:30:00 on 17
    // May 2024 the result is "Relay_1_20240517_083000.csv".
    return FileSafeName(deviceName + u'_' + formatDateTime(stamp, u"yyyyMMdd_HHmmss") + QStringLiteral(".csv"));
}

QString ProtoTypeArchiveDevice::ErrArchiveName(QString deviceName) const
{
    // Uses the error download's own start time, and the ERR part keeps the name apart from the
    // measurement archive's.
    return FileSafeName(deviceName + QStringLiteral("_ERR_") + formatDateTime(errStamp, u"yyyyMMdd_HHmmss")
                        + QStringLiteral(".csv"));
}

} // namespace Quenvale::Code
