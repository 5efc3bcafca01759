/*
 * Creates files under names not yet taken, replaces their content in one step, and forwards the
 * folder picker, messages and the local folder to the installed shell backend. Saving text starts
 * with a cleaned name, claims it with an empty file, then joins the lines into one buffer for that
 * file to write. The backend is a single process-wide pointer that must be set before the shell
 * services are used.
 */
#include "Storage.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace Quenvale::Platform {

namespace {

std::shared_ptr<ShellBackend> &currentShell()
{
    static std::shared_ptr<ShellBackend> backend;
    return backend;
}

// "name.csv" -> "name (n).csv"; a name without a dot gets the number at its end.
QString numberedName(const QString &name, int n)
{
    // Only the last dot counts: "log.2024.csv" becomes "log.2024 (2).csv".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot < 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

// The longest suffix, " (10000)", takes 8 bytes, exactly the room safeFileName leaves; a higher
// limit needs more room there.
constexpr int MaxUniqueAttempts = 10000;

} // namespace

QString StorageFile::Name() const
{
    return QFileInfo(m_path).fileName();
}

QCoro::Task<> StorageFile::writeAll(QByteArray content)
{
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit, so
    // every throw before that leaves the old content.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString(), QStringLiteral("StorageFile.Write"));
    if (file.write(content) != content.size()) {
        // The reason is copied before cancelling, which may change the file's error state.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw PlatformError(reason, QStringLiteral("StorageFile.Write"));
    }
    if (!file.commit())
        throw PlatformError(file.errorString(), QStringLiteral("StorageFile.Write"));
    co_return;
}

// Made absolute so that a later change of the working directory does not move the folder.
FileSystemFolder::FileSystemFolder(QString path) : m_path(QDir(path).absolutePath()) {}

QString FileSystemFolder::safeFileName(const QString &desiredName)
{
    QString name = desiredName;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            c = QLatin1Char('_');
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    // File systems take at most 255 bytes per name; a long device name is shortened before the
    // extension, leaving room for a " (n)" of a unique name.
    constexpr qsizetype MaxNameBytes = 255 - 8;
    // The limit counts UTF-8 bytes, not characters: 130 Cyrillic letters are already 260 bytes.
    if (name.toUtf8().size() > MaxNameBytes) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A leading dot does not start an extension, and a last part longer than 16 characters,
        // dot included, counts as part of the base.
        const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        const QString base = name.left(name.size() - extension.size());
        // The end of the base (an archive's date and time) is kept; the head gives way.
        qsizetype tailSize = std::min<qsizetype>(base.size(), 32);
        // A tail that began with a low surrogate would cut a character in two, so its first half
        // is taken along.
        if (tailSize < base.size() && base.at(base.size() - tailSize).isLowSurrogate())
            ++tailSize;
        const QString tail = base.right(tailSize);
        QString head = base.left(base.size() - tailSize);
        // For 300 ASCII letters plus ".csv", the head shrinks from 268 to 211, as 211 + 32 + 4 is
        // 247. Tail and extension alone stay below the limit, so an empty head always suffices.
        while (!head.isEmpty() && (head + tail + extension).toUtf8().size() > MaxNameBytes) {
            head.chop(1);
            if (!head.isEmpty() && head.back().isHighSurrogate())
                head.chop(1);
        }
        name = head + tail + extension;
    }
    return name;
}

QCoro::Task<StorageFilePtr> FileSystemFolder::CreateFileAsync(QString desiredName, CreationCollisionOption)
{
    const QString name = safeFileName(desiredName);
    const QDir dir(m_path);
    if (!dir.exists())
        throw PlatformError(QStringLiteral("the folder does not exist: %1").arg(m_path), QStringLiteral("StorageFolder.CreateFile"));
    for (int n = 1; n <= MaxUniqueAttempts; ++n) {
        const QString candidate = n == 1 ? name : numberedName(name, n);
        const QString path = dir.filePath(candidate);
        QFile file(path);
        // NewOnly creates atomically and fails when the name is taken, so nothing is replaced.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The empty file stays behind to hold the name until content is written.
            file.close();
            co_return std::make_shared<StorageFile>(path);
        }
        // If nothing stands at the path, the failure was not a name collision and other numbers
        // would not help. The link test is needed because exists() follows links and reports a
        // dangling one as absent although its name is taken.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            throw PlatformError(file.errorString(), QStringLiteral("StorageFolder.CreateFile"));
    }
    throw PlatformError(QStringLiteral("no free name for %1").arg(name), QStringLiteral("StorageFolder.CreateFile"));
}

ApplicationData &ApplicationData::Current()
{
    static ApplicationData data;
    return data;
}

StorageFolderPtr ApplicationData::LocalFolder()
{
    return shellBackend().localFolder();
}

QCoro::Task<> FileIO::WriteLinesAsync(StorageFilePtr file, QStringList lines)
{
    if (!file)
        throw PlatformError(QStringLiteral("no file"), QStringLiteral("FileIO.WriteLines"));
    qsizetype size = 0;
    for (const QString &line : lines)
        size += line.size() + 1;
    QByteArray content;
    // Only an estimate: half as much again leaves room for characters that need several bytes, and
    // the array still grows if that is too little.
    content.reserve(size + size / 2);
    for (const QString &line : lines) {
        content += line.toUtf8();
        content += '\n';
    }
    co_await file->writeAll(std::move(content));
}

QCoro::Task<StorageFolderPtr> FolderPicker::PickSingleFolderAsync()
{
    co_return co_await shellBackend().pickSingleFolder(SuggestedStartLocation, FileTypeFilter);
}

QCoro::Task<> MessageDialog::ShowAsync()
{
    co_await shellBackend().showMessage(m_content);
}

void setShellBackend(std::shared_ptr<ShellBackend> backend)
{
    // Passing null uninstalls the backend, after which shellBackend() throws.
    currentShell() = std::move(backend);
}

bool hasShellBackend()
{
    return currentShell() != nullptr;
}

ShellBackend &shellBackend()
{
    if (!currentShell())
        throw PlatformError(QStringLiteral("no shell backend installed"));
    // The reference does not keep the backend alive, so don't hold it across a call to
    // setShellBackend.
    return *currentShell();
}

} // namespace Quenvale::Platform
