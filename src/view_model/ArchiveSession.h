#pragma once

// One of the relay's two archives as the view model runs it: the download's commands, whether its
// completion is awaited, the completion pass (file name, first line, labels, charts, saving), the
// two charts with their labels and formatters, and the saving of its files. The view model holds
// one for the measurement archive and one for the error archive; what differs between them is
// their ArchiveKind, given once.

#include "ArchiveLabels.h"

#include "platform/Charts.h"
#include "sensor_link/ArchiveLines.h"
#include "sensor_link/ProtoTypeArchiveDevice.h"
#include "sensor_link/WriteChannels.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Quenvale::Code {

// Which archive a session runs: its command bytes, its completion message and its side of the
// archive channel.
struct ArchiveKind
{
    using Values = QList<double> (ProtoTypeArchiveDevice::*)() const;

    // How the messages and failure reports name it.
    const char *noun;
    // The commands: arm, then read 50 ms later; stop on its own.
    quint8 arm;
    quint8 read;
    quint8 stop;
    // The type of the message that ends the download.
    quint8 completion;

    void (ProtoTypeArchiveDevice::*startDownload)();
    bool (ProtoTypeArchiveDevice::*isComplete)() const;
    void (ProtoTypeArchiveDevice::*clearIsComplete)();
    int (ProtoTypeArchiveDevice::*progress)() const;
    std::array<Values, 3> voltages;
    std::array<Values, 3> currents;
    QList<DateTime> (ProtoTypeArchiveDevice::*timestamps)() const;
    const QList<Quenvale::ArchiveMeasurementVoltage> &(ProtoTypeArchiveDevice::*voltageRecords)() const;
    const ArchiveLines &(ProtoTypeArchiveDevice::*lines)() const;
    QString (ProtoTypeArchiveDevice::*fileName)(QString deviceName) const;
    void (ProtoTypeArchiveDevice::*addFirstLine)(QString deviceName);
};

extern const ArchiveKind MeasurementArchive;
extern const ArchiveKind ErrorArchive;

class ArchiveSession : public QObject
{
    Q_OBJECT
public:
    // What the session needs of the view model that holds it.
    struct Host
    {
        // The archive channel as it stands at the moment of asking (a later report of the
        // service may have replaced the one a pass began with).
        std::function<std::shared_ptr<ProtoTypeArchiveDevice>()> channel;
        // After the charts are filled: the labels announced and the archive's event raised.
        std::function<void()> charted;
    };

    // The file's bytes of a text, being made on a worker thread; used when the text is still that one.
    struct FileBytes
    {
        ArchiveLines text;
        QFuture<QByteArray> bytes;
    };

    ArchiveSession(const ArchiveKind &kind, Host host, QObject *parent);

    const ArchiveKind &Kind() const { return kind; }

    // Resets the download on `archive` (when there is one) and writes the two start commands,
    // 50 ms apart.
    void Start(std::shared_ptr<ProtoTypeArchiveDevice> archive, std::shared_ptr<ProtoTypeArchiveWriteDevice> writer);
    void Stop(std::shared_ptr<ProtoTypeArchiveWriteDevice> writer);

    // A download started here whose completion has not been passed yet.
    bool IsAwaited() const { return awaited; }
    // Ends the awaited download; says whether there was one.
    bool TakeAwaited() { return std::exchange(awaited, false); }
    // The message is this archive's completion.
    bool IsCompletion(const QByteArray &data) const;
    // The awaited download has completed on `archive` and is to be passed.
    bool IsDue(const ProtoTypeArchiveDevice &archive) const { return awaited && std::invoke(kind.isComplete, archive); }
    int Progress(const ProtoTypeArchiveDevice *archive) const { return archive ? std::invoke(kind.progress, *archive) : 0; }
    // After each notification: labels are made ahead as the records come.
    void Follow(const ProtoTypeArchiveDevice &archive) { labelMaker.Follow(std::invoke(kind.voltageRecords, archive)); }

    // File name, first line, labels, then the charts filled and the saving started on the event
    // loop, then the completion flag cleared. The archive is saved even when the session goes.
    QCoro::Task<> CompletionPass(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString deviceName);

    // Three empty series per chart and the two formatters.
    void InitializeCharts();
    // Both charts from `archive`'s records (none: left as they are), then the host's `charted`.
    void Fill(const ProtoTypeArchiveDevice *archive);

    // A new file in the local folder, then one in a folder the user picks, confirmed by a message;
    // returns at its first wait and goes on by itself. Given the channel the pass took, so that
    // neither a channel replaced meanwhile nor a page that has gone changes what is saved.
    static void SaveFiles(const ArchiveKind &kind, std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName,
                          FileBytes made = {});

    // The charts' state, read and written through the view model's properties.
    Platform::SeriesCollection *voltageSeries = nullptr;
    Platform::SeriesCollection *currentSeries = nullptr;
    // None until the first completion of the archive.
    std::optional<QStringList> labels;
    Platform::LabelFormatter voltageFormatter;
    Platform::LabelFormatter currentFormatter;

private:
    static QCoro::Task<> StartAsync(const ArchiveKind &kind, std::shared_ptr<ProtoTypeArchiveWriteDevice> writer);
    static QCoro::Task<> SaveFilesAsync(const ArchiveKind &kind, std::shared_ptr<ProtoTypeArchiveDevice> archive,
                                        QString fileName, FileBytes made);

    const ArchiveKind &kind;
    Host host;
    ArchiveLabelMaker labelMaker;
    bool awaited = false;
};

} // namespace Quenvale::Code
