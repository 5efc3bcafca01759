/*
 * Replaces the desktop shell in tests with scripted answers and recorded calls. Folder answers are
 * queued first and each pick takes one from the front, so queueing order is picking order. A
 * refused file shows up as a PlatformError, either when the folder is asked for it or later, when
 * the file it returned is written.
 */
#include "FakeShell.h"

#include "platform/Errors.h"

#include <QCoro/QCoroTimer>
#include <QFile>

namespace Quenvale::Fakes {

namespace {

class FailingFile : public Platform::StorageFile
{
public:
    using StorageFile::StorageFile;
    QCoro::Task<> writeAll(QByteArray) override
    {
        throw Platform::PlatformError(QStringLiteral("No space left on device"), QStringLiteral("StorageFile.Write"));
        // Never reached, but it makes this function a coroutine: the error is kept in the task and
        // surfaces at the await.
        co_return;
    }
};

} // namespace

QCoro::Task<Platform::StorageFilePtr> RefusingFolder::CreateFileAsync(QString desiredName, Platform::CreationCollisionOption)
{
    // Counted before the refusal, so refused attempts count too.
    ++createCalls;
    if (m_refuse == Refuse::Create)
        throw Platform::PlatformError(QStringLiteral("Permission denied"), QStringLiteral("StorageFolder.CreateFile"));
    // The new file exists, empty, as on a disk that fills up right after the file was made.
    const QString path = m_path + QLatin1Char('/') + Platform::FileSystemFolder::safeFileName(desiredName);
    QFile file(path);
    // NewOnly fails on an existing name, so asking twice for one name throws whatever the
    // collision option says.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Platform::PlatformError(file.errorString(), QStringLiteral("StorageFolder.CreateFile"));
    file.close();
    co_return std::make_shared<FailingFile>(path);
}

FakeShellBackend::FakeShellBackend() = default;

Platform::StorageFolderPtr FakeShellBackend::localFolder()
{
    if (m_localOverride)
        return m_localOverride;
    return std::make_shared<Platform::FileSystemFolder>(m_local.path());
}

QCoro::Task<Platform::StorageFolderPtr> FakeShellBackend::pickSingleFolder(Platform::PickerLocationId startLocation,
                                                                           QStringList fileTypeFilter)
{
    pickerCalls.append({startLocation, fileTypeFilter});
    // Taken before the wait, so overlapping picks get their answers in the order of the calls.
    Platform::StorageFolderPtr answer = m_answers.isEmpty() ? nullptr : m_answers.takeFirst();
    // The user takes a moment: the answer comes from the event loop, as from a real dialog.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return answer;
}

QCoro::Task<> FakeShellBackend::showMessage(QString content)
{
    messages.append(content);
    co_return;
}

void FakeShellBackend::answerFolder(const QString &path)
{
    answerFolder(std::make_shared<Platform::FileSystemFolder>(path));
}

QString FakeShellBackend::newPickableDir()
{
    auto dir = std::make_shared<QTemporaryDir>();
    m_dirs.append(dir);
    return dir->path();
}

std::shared_ptr<FakeShellBackend> installFakeShell()
{
    auto shell = std::make_shared<FakeShellBackend>();
    Platform::setShellBackend(shell);
    return shell;
}

} // namespace Quenvale::Fakes
