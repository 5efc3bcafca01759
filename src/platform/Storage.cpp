#include "Storage.h"

#include "Background.h"
#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::function<void(const QString &)> &beforeWriteHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void throwWriteError(const QString &reason)
{
    throw PlatformError(reason, QStringLiteral("StorageFile.Write"));
}

// Whether `path` names, without following a link, the very file `descriptor` has open.
bool nameIsTheFile(const QByteArray &path, int descriptor)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor, &opened) != 0 || ::lstat(path.constData(), &named) != 0)
        return false;
    return S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The error number of the first failing step, 0 when all of `content` is on the disk.
int writeWhole(int descriptor, const QByteArray &content)
{
    if (::ftruncate(descriptor, 0) != 0)
        return errno;
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(descriptor, content.constData() + done, size_t(content.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    // An archive is reported saved only once it is on the disk.
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

} // namespace

StorageFile::~StorageFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString StorageFile::Name() const
{
    return QFileInfo(m_path).fileName();
}

QCoro::Task<> StorageFile::writeAll(QByteArray content)
{
    const QString name = m_path;
    const QByteArray path = QFile::encodeName(name);
    if (m_descriptor < 0) {
        m_descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_descriptor < 0)
            throwWriteError(systemError(errno));
    }
    if (!nameIsTheFile(path, m_descriptor))
        throwWriteError(QStringLiteral("the file was replaced by another: %1").arg(name));
    if (const auto &hook = beforeWriteHook())
        hook(name);
    // Writing and waiting for the disk happen on a worker, so that a slow disk never holds up the
    // event loop. The worker has a descriptor of its own and nothing of this object is touched
    // after the wait, so the file is written whole even if this object is let go of meanwhile.
    const int copy = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throwWriteError(systemError(errno));
    struct Outcome
    {
        int Error = 0;
        bool StillNamed = false;
    };
    auto write = [copy, path, content] {
        Outcome outcome;
        outcome.Error = writeWhole(copy, content);
        // Asked again after writing: a file swapped in meanwhile must not be reported as saved.
        outcome.StillNamed = nameIsTheFile(path, copy);
        if (outcome.Error != 0 || !outcome.StillNamed) {
            ::ftruncate(copy, 0);
            if (outcome.StillNamed)
                ::unlink(path.constData());
        }
        ::close(copy);
        return outcome;
    };
    // Named, not temporaries of the co_await expression: g++ 12 mishandles some of those.
    QFuture<Outcome> written = startInBackground(std::move(write));
    const Outcome outcome = co_await written;
    if (outcome.Error != 0 || !outcome.StillNamed)
        throwWriteError(outcome.Error != 0 ? systemError(outcome.Error)
                                           : QStringLiteral("the file was replaced by another: %1").arg(name));
}

// Made absolute so that a later change of the working directory does not move the folder.
FileSystemFolder::FileSystemFolder(QString path) : m_path(QDir(path).absolutePath()) {}

QCoro::Task<StorageFilePtr> FileSystemFolder::CreateFileAsync(QString desiredName, CreationCollisionOption)
{
    const QString name = safeFileName(desiredName);
    const QDir dir(m_path);
    if (!dir.exists())
        throw PlatformError(QStringLiteral("the folder does not exist: %1").arg(m_path), QStringLiteral("StorageFolder.CreateFile"));
    for (int n = 1; n <= MaxUniqueAttempts; ++n) {
        const QString candidate = n == 1 ? name : numberedName(name, n);
        const QString path = dir.filePath(candidate);
        // An exclusive create fails when the name is taken, by a link too, so nothing is
        // replaced; the file is then written through this same handle.
        const int descriptor = ::open(QFile::encodeName(path).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            co_return StorageFilePtr(new StorageFile(path, descriptor));
        if (errno != EEXIST)
            throw PlatformError(systemError(errno), QStringLiteral("StorageFolder.CreateFile"));
    }
    throw PlatformError(QStringLiteral("no free name for %1").arg(name), QStringLiteral("StorageFolder.CreateFile"));
}

void Testing::setBeforeWriteHook(std::function<void(const QString &path)> hook)
{
    beforeWriteHook() = std::move(hook);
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
