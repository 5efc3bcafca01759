#include "ArchiveSession.h"

#include "DisplayText.h"

#include "platform/Background.h"
#include "platform/Errors.h"
#include "platform/FireAndForget.h"
#include "platform/Storage.h"
#include "platform/qt/CoreDispatcher.h"
#include "sensor_link/Commands.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace Quenvale::Code {

using namespace Quenvale::Platform;
using namespace std::chrono_literals;
using namespace Quenvale::Code::DisplayText;

using A = ProtoTypeArchiveDevice;

const ArchiveKind MeasurementArchive{
    .noun = "archive",
    .arm = Commands::ArmArchive,
    .read = Commands::ReadArchive,
    .stop = Commands::StopArchive,
    .completion = 0x23,
    .startDownload = &A::ReadArchive,
    .isComplete = &A::IsComplete,
    .clearIsComplete = &A::ClearIsComplete,
    .progress = &A::GetProgress,
    .voltages = {&A::GetRMSA, &A::GetRMSB, &A::GetRMSC},
    .currents = {&A::GetRmsIA, &A::GetRmsIB, &A::GetRmsIC},
    .timestamps = &A::GetTimestamps,
    .voltageRecords = &A::MeasurementsVoltage,
    .lines = &A::Archive,
    .fileName = &A::ArchiveName,
    .addFirstLine = &A::AddNameToArchive,
};

const ArchiveKind ErrorArchive{
    .noun = "error archive",
    .arm = Commands::ArmErrArchive,
    .read = Commands::ReadErrArchive,
    .stop = Commands::StopErrArchive,
    .completion = 0x33,
    .startDownload = &A::ReadErrArchive,
    .isComplete = &A::IsErrComplete,
    .clearIsComplete = &A::ClearIsErrComplete,
    .progress = &A::GetErrProgress,
    .voltages = {&A::GetErrRMSA, &A::GetErrRMSB, &A::GetErrRMSC},
    .currents = {&A::GetErrRmsIA, &A::GetErrRmsIB, &A::GetErrRmsIC},
    .timestamps = &A::GetErrTimestamps,
    .voltageRecords = &A::ErrMeasurementsVoltage,
    .lines = &A::ErrArchive,
    .fileName = &A::ErrArchiveName,
    .addFirstLine = &A::AddNameToErrArchive,
};

namespace {

QString reasonOf(const std::exception &e)
{
    if (const auto *platform = dynamic_cast<const PlatformError *>(&e))
        return platform->message();
    return QString::fromUtf8(e.what());
}

QString described(const ArchiveKind &kind, const char *before, const char *after = "")
{
    return QLatin1String(before) + QLatin1String(kind.noun) + QLatin1String(after);
}

QCoro::Task<> writeOne(std::shared_ptr<ProtoTypeArchiveWriteDevice> channel, QByteArray message)
{
    co_await channel->WriteData(std::move(message));
}

// A file the saving made but could not fill goes again: no empty copy is left looking like the
// archive. Anything that did get content is kept.
void removeIfEmpty(const StorageFilePtr &file)
{
    if (file && QFileInfo(file->Path()).isFile() && QFileInfo(file->Path()).size() == 0)
        QFile::remove(file->Path());
}

ArchiveSession::FileBytes startFileBytes(ArchiveLines text)
{
    return ArchiveSession::FileBytes{text, startInBackground([text] { return text.toUtf8Lines(); })};
}

// The bytes of the text as it stands now (what FileIO::WriteLinesAsync writes of its lines), made
// on a worker thread; those made beforehand when it is still the same text.
QCoro::Task<QByteArray> fileBytesOf(const ArchiveLines &lines, ArchiveSession::FileBytes &made)
{
    if (!made.bytes.isValid() || !made.text.isSameTextAs(lines))
        made = startFileBytes(lines);
    QFuture<QByteArray> bytes = made.bytes;
    co_return co_await bytes;
}

// Three empty phase series, titled for the legend.
SeriesCollection *makeSeriesCollection(QObject *parent)
{
    auto *collection = new SeriesCollection(parent);
    for (const QString &title : SeriesTitles) {
        auto *series = new LineSeries;
        series->SetTitle(title);
        series->SetValues(ChartValues());
        collection->Add(series);
    }
    return collection;
}

void fillSeries(SeriesCollection *collection, int position, QList<double> values)
{
    if (collection && position < collection->Count())
        collection->at(position)->SetValues(ChartValues(std::move(values)));
}

} // namespace

ArchiveSession::ArchiveSession(const ArchiveKind &kind, Host host, QObject *parent)
    : QObject(parent)
    , kind(kind)
    , host(std::move(host))
{
}

bool ArchiveSession::IsCompletion(const QByteArray &data) const
{
    return !data.isEmpty() && quint8(data.at(0)) == kind.completion;
}

// ---- Download ----

void ArchiveSession::Start(std::shared_ptr<ProtoTypeArchiveDevice> archive, std::shared_ptr<ProtoTypeArchiveWriteDevice> writer)
{
    if (!writer)
        return;
    if (archive) {
        std::invoke(kind.startDownload, *archive);
        // From here on this archive's completion is awaited, even one whose predecessor's pass failed.
        awaited = true;
    }
    fireAndForget(StartAsync(kind, std::move(writer)), described(kind, "starting the ", " download"));
}

QCoro::Task<> ArchiveSession::StartAsync(const ArchiveKind &kind, std::shared_ptr<ProtoTypeArchiveWriteDevice> writer)
{
    QByteArray first = Commands::Request(kind.arm);
    QByteArray second = Commands::Request(kind.read);
    co_await writer->WriteData(first);
    // A precise timer never fires early: the second command goes out 50 ms after the first at
    // the soonest.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.setInterval(50ms);
    pause.start();
    co_await pause;
    co_await writer->WriteData(second);
}

void ArchiveSession::Stop(std::shared_ptr<ProtoTypeArchiveWriteDevice> writer)
{
    if (writer)
        fireAndForget(writeOne(std::move(writer), Commands::Request(kind.stop)), described(kind, "stopping the ", " download"));
}

// ---- Completion ----

QCoro::Task<> ArchiveSession::CompletionPass(std::shared_ptr<ProtoTypeArchiveDevice> archive, QString deviceName)
{
    QPointer<ArchiveSession> self(this);
    const ArchiveKind *ofKind = &kind;
    // Passed once: no later notification passes this download again, even when this pass fails.
    awaited = false;
    // The name comes first: the first line must not change it.
    const QString fileName = std::invoke(kind.fileName, *archive, deviceName);
    std::invoke(kind.addFirstLine, *archive, deviceName);
    // The file's bytes and the labels are made on worker threads, most labels already while the
    // records came; the event loop goes on meanwhile.
    FileBytes made = startFileBytes(std::invoke(kind.lines, *archive));
    const QList<DateTime> timestamps = std::invoke(kind.timestamps, *archive);
    const QLocale locale;
    QStringList newLabels = co_await labelMaker.Labels(timestamps, locale);
    // Without the view model there is nothing to chart, but the archive is still saved.
    if (self)
        labels = std::move(newLabels);

    std::function<void()> fill = [self]() {
        if (self)
            self->Fill(self->host.channel().get());
    };
    std::function<void()> save = [ofKind, archive, fileName, made]() { SaveFiles(*ofKind, archive, fileName, made); };
    const CoreDispatcherPriority normal = CoreDispatcherPriority::Normal;
    bool failed = false;
    QString failure;
    try {
        co_await mainViewDispatcher().RunAsync(normal, fill);
        // Saved even when the page has gone meanwhile: the archive is not lost with it.
        co_await mainViewDispatcher().RunAsync(normal, save);
    } catch (const std::exception &e) {
        failed = true;
        failure = reasonOf(e);
    }
    if (failed) {
        // The pass ends here and its flag stays set, as after any failure of the pass.
        reportEscape(described(*ofKind, "completing the "), failure);
        co_return;
    }
    if (!self)
        co_return;
    std::invoke(ofKind->clearIsComplete, *archive);
}

// ---- Charts ----

void ArchiveSession::InitializeCharts()
{
    voltageSeries = makeSeriesCollection(this);
    voltageFormatter = voltageLabel;
    currentSeries = makeSeriesCollection(this);
    currentFormatter = currentLabel;
}

void ArchiveSession::Fill(const ProtoTypeArchiveDevice *archive)
{
    if (archive) {
        for (int i = 0; i < 3; ++i)
            fillSeries(voltageSeries, i, std::invoke(kind.voltages[i], *archive));
        for (int i = 0; i < 3; ++i)
            fillSeries(currentSeries, i, std::invoke(kind.currents[i], *archive));
    }
    if (host.charted)
        host.charted();
}

// ---- Saving ----

void ArchiveSession::SaveFiles(const ArchiveKind &kind, std::shared_ptr<ProtoTypeArchiveDevice> archive, QString fileName,
                               FileBytes made)
{
    fireAndForget(SaveFilesAsync(kind, std::move(archive), std::move(fileName), std::move(made)), described(kind, "saving the "));
}

// Holds the archive channel, so it finishes even when the page is gone.
// (Temporaries inside co_await expressions are kept out: g++ 12 mishandles some of them.)
QCoro::Task<> ArchiveSession::SaveFilesAsync(const ArchiveKind &kind, std::shared_ptr<ProtoTypeArchiveDevice> archive,
                                             QString fileName, FileBytes made)
{
    const CreationCollisionOption unique = CreationCollisionOption::GenerateUniqueName;
    QString localFailure;
    bool localFailed = false;
    StorageFilePtr localFile;
    try {
        // The bytes are made before the file exists: no empty file is there to be seen meanwhile.
        QByteArray content = co_await fileBytesOf(std::invoke(kind.lines, *archive), made);
        StorageFolderPtr local = ApplicationData::Current().LocalFolder();
        localFile = co_await local->CreateFileAsync(fileName, unique);
        co_await localFile->writeAll(std::move(content));
    } catch (const std::exception &e) {
        localFailed = true;
        localFailure = reasonOf(e);
        removeIfEmpty(localFile);
    }
    if (localFailed) {
        // The file the user asked for does not exist: say so, and why.
        MessageDialog failure(NotSavedPrefix + fileName + QStringLiteral(": ") + localFailure);
        co_await failure.ShowAsync();
        co_return;
    }

    FolderPicker picker;
    picker.SuggestedStartLocation = PickerLocationId::DocumentsLibrary;
    picker.FileTypeFilter.append(QStringLiteral(".csv"));
    StorageFolderPtr folder = co_await picker.PickSingleFolderAsync();
    if (!folder)
        co_return;
    StorageFilePtr file;
    bool written = false;
    try {
        QByteArray content = co_await fileBytesOf(std::invoke(kind.lines, *archive), made);
        file = co_await folder->CreateFileAsync(fileName, unique);
        co_await file->writeAll(std::move(content));
        written = true;
        // The name the file really got: made unique or shortened, it may not be the one asked for.
        MessageDialog saved(file->Name() + SavedSuffix);
        co_await saved.ShowAsync();
    } catch (...) {
        // A folder that cannot take the file is dropped quietly; the local copy stays.
        if (!written)
            removeIfEmpty(file);
    }
}

} // namespace Quenvale::Code
