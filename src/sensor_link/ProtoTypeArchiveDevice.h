#pragma once

// The archive channel: decodes the measurement archive and the error archive as the relay sends
// them, keeps each download's state and progress, and builds the text of each archive's file.

#include "ArchiveLines.h"
#include "ArchiveRecords.h"
#include "SensorBase.h"
#include "VersionControl.h"

#include <QList>
#include <QStringList>

namespace Quenvale::Code {

class ProtoTypeArchiveDevice : public SensorBase
{
    Q_OBJECT
public:
    explicit ProtoTypeArchiveDevice(Platform::GattDeviceServicePtr service, QObject *parent = nullptr);

    // Decodes one notification. `identificator` (the relay's identification) decides the form of
    // the text built at a completion message. An empty or unknown message, or one shorter than
    // its type needs, changes nothing.
    void SetData(QByteArray data, Code::Identificator identificator);

    // Start a new download: empty record lists, count 0, flag cleared, start time now. The text
    // of the last completion stays until the next one.
    void ReadArchive();
    void ReadErrArchive();

    bool IsComplete() const { return isComplete; }
    void ClearIsComplete() { isComplete = false; }
    bool IsErrComplete() const { return isErrComplete; }
    void ClearIsErrComplete() { isErrComplete = false; }

    // 0 to 100: the entries that all three record lists hold, against the announced count.
    int GetProgress() const;
    int GetErrProgress() const;

    // New lists, one value per record, in record order; currents in amperes.
    QList<double> GetRMSA() const;
    QList<double> GetRMSB() const;
    QList<double> GetRMSC() const;
    QList<double> GetRmsIA() const;
    QList<double> GetRmsIB() const;
    QList<double> GetRmsIC() const;
    QList<double> GetErrRMSA() const;
    QList<double> GetErrRMSB() const;
    QList<double> GetErrRMSC() const;
    QList<double> GetErrRmsIA() const;
    QList<double> GetErrRmsIB() const;
    QList<double> GetErrRmsIC() const;
    // The voltage records' timestamps.
    QList<DateTime> GetTimestamps() const;
    QList<DateTime> GetErrTimestamps() const;

    // Puts the first line (device name, download start, now) in front of the archive text; control
    // characters and ";" in the name are written as "_", so the line keeps its three fields.
    void AddNameToArchive(QString deviceName);
    void AddNameToErrArchive(QString deviceName);
    // "<device>_yyyyMMdd_HHmmss.csv" / "<device>_ERR_yyyyMMdd_HHmmss.csv" of the download start,
    // every run of characters that may not stand in a file name replaced by "_".
    QString ArchiveName(QString deviceName) const;
    QString ErrArchiveName(QString deviceName) const;

    const QList<Quenvale::ArchiveMeasurementVoltage> &MeasurementsVoltage() const { return measurementsVoltage; }
    const QList<Quenvale::ArchiveMeasurementCurrent> &MeasurementsCurrent() const { return measurementsCurrent; }
    const QList<Quenvale::ArchiveForm> &MeasurementsForm() const { return measurementsForm; }
    const ArchiveLines &Archive() const { return archive; }
    const QList<Quenvale::ArchiveMeasurementVoltage> &ErrMeasurementsVoltage() const { return errMeasurementsVoltage; }
    const QList<Quenvale::ArchiveMeasurementCurrent> &ErrMeasurementsCurrent() const { return errMeasurementsCurrent; }
    const QList<Quenvale::ArchiveForm> &ErrMeasurementsForm() const { return errMeasurementsForm; }
    const ArchiveLines &ErrArchive() const { return errArchive; }

    quint16 Size() const { return size; }
    void SetSize(quint16 value) { size = value; }
    quint16 ErrSize() const { return errSize; }
    void SetErrSize(quint16 value) { errSize = value; }

    // The start of the current download (the zero date before the first).
    DateTime Stamp() const { return stamp; }
    DateTime ErrStamp() const { return errStamp; }

    // The file text of records: the header of the short or the long form, then one line per
    // complete position. Shared by both archives.
    static ArchiveLines ArchiveText(const QList<Quenvale::ArchiveMeasurementVoltage> &voltage,
                                   const QList<Quenvale::ArchiveMeasurementCurrent> &current,
                                   const QList<Quenvale::ArchiveForm> &form, bool longForm);
    static QString FileSafeName(QString name);

private:
    void ArchiveTextSeparated(const Code::Identificator &identificator);
    void ErrArchiveTextSeparated(const Code::Identificator &identificator);

    bool isComplete = false;
    bool isErrComplete = false;
    quint16 size = 0;
    quint16 errSize = 0;
    QList<Quenvale::ArchiveMeasurementVoltage> measurementsVoltage;
    QList<Quenvale::ArchiveMeasurementCurrent> measurementsCurrent;
    QList<Quenvale::ArchiveForm> measurementsForm;
    ArchiveLines archive;
    QList<Quenvale::ArchiveMeasurementVoltage> errMeasurementsVoltage;
    QList<Quenvale::ArchiveMeasurementCurrent> errMeasurementsCurrent;
    QList<Quenvale::ArchiveForm> errMeasurementsForm;
    ArchiveLines errArchive;
    DateTime stamp;
    DateTime errStamp;
};

} // namespace Quenvale::Code
