#pragma once

// In-memory shell services: a local folder in a temporary directory, a folder picker that gives
// scripted answers and a message dialog that records its messages and closes at once.

#include "platform/Storage.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace Quenvale::Fakes {

// A folder that refuses new files, or makes them (empty, on disk) but fails every write.
class RefusingFolder : public Platform::StorageFolder
{
public:
    enum class Refuse { Create, Write };
    explicit RefusingFolder(QString path, Refuse refuse = Refuse::Create) : m_path(std::move(path)), m_refuse(refuse) {}

    QString Path() const override { return m_path; }
    QCoro::Task<Platform::StorageFilePtr> CreateFileAsync(QString desiredName, Platform::CreationCollisionOption option) override;

    int createCalls = 0;

private:
    QString m_path;
    Refuse m_refuse;
};

struct FakePickerCall
{
    Platform::PickerLocationId startLocation;
    QStringList fileTypeFilter;
};

class FakeShellBackend : public Platform::ShellBackend
{
public:
    FakeShellBackend();

    Platform::StorageFolderPtr localFolder() override;
    QCoro::Task<Platform::StorageFolderPtr> pickSingleFolder(Platform::PickerLocationId startLocation,
                                                              QStringList fileTypeFilter) override;
    QCoro::Task<> showMessage(QString content) override;

    // The local folder (a fresh temporary directory unless replaced).
    QString localPath() const { return m_local.path(); }
    void setLocalFolder(Platform::StorageFolderPtr folder) { m_localOverride = std::move(folder); }

    // Picker answers, used in order; when none is left the picker is cancelled.
    void answerFolder(Platform::StorageFolderPtr folder) { m_answers.append(std::move(folder)); }
    void answerFolder(const QString &path);
    void answerCancel() { m_answers.append(nullptr); }
    // A fresh temporary directory the picker can answer with; lives as long as the backend.
    QString newPickableDir();

    QList<FakePickerCall> pickerCalls;
    QStringList messages;

private:
    QTemporaryDir m_local;
    Platform::StorageFolderPtr m_localOverride;
    QList<Platform::StorageFolderPtr> m_answers;
    QList<std::shared_ptr<QTemporaryDir>> m_dirs;
};

// Installs a new fake shell backend and returns it.
std::shared_ptr<FakeShellBackend> installFakeShell();

} // namespace Quenvale::Fakes
