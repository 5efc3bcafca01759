#pragma once

// Files, folders and the two user-facing shell services the application saves archives with:
// the local folder, files created under unique names, writing lines of text, the folder picker
// and the message dialog. The picker, the dialog and the local folder come from an installable
// shell backend: the application installs the Qt one (qt/QtShell.h), tests a fake.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Quenvale::Platform {

enum class CreationCollisionOption {
    // An existing file is never replaced: the new file's name gets " (2)", " (3)", ... before
    // its extension.
    GenerateUniqueName = 0,
};

class FileSystemFolder;

class StorageFile
{
public:
    // A file known by its path only; its first write opens it without following a link.
    explicit StorageFile(QString path) : m_path(std::move(path)) {}
    virtual ~StorageFile();
    StorageFile(const StorageFile &) = delete;
    StorageFile &operator=(const StorageFile &) = delete;

    QString Path() const { return m_path; }
    // The name the file really has (after a unique name or a shortening, not the one asked for).
    QString Name() const;

    // Replaces the whole content, written through the handle that created the file, never
    // through its path again: a link or another file put in its place meanwhile is neither
    // written nor removed, and the write fails. After a failure (thrown as PlatformError) no
    // file of this one's is left under the name: a part of an archive never looks like one.
    virtual QCoro::Task<> writeAll(QByteArray content);

private:
    friend class FileSystemFolder;
    StorageFile(QString path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

    QString m_path;
    int m_descriptor = -1;
};

using StorageFilePtr = std::shared_ptr<StorageFile>;

class StorageFolder
{
public:
    virtual ~StorageFolder() = default;

    virtual QString Path() const = 0;
    // Creates a new empty file in this folder. The name is the last part of a path only: path
    // separators and the names "." and ".." are replaced by "_", so no name reaches outside the
    // folder, and a name too long for the file system is shortened before its extension. Throws
    // PlatformError when the file cannot be created.
    virtual QCoro::Task<StorageFilePtr> CreateFileAsync(QString desiredName, CreationCollisionOption option) = 0;
};

using StorageFolderPtr = std::shared_ptr<StorageFolder>;

// A folder of the file system.
class FileSystemFolder : public StorageFolder
{
public:
    explicit FileSystemFolder(QString path);

    QString Path() const override { return m_path; }
    QCoro::Task<StorageFilePtr> CreateFileAsync(QString desiredName, CreationCollisionOption option) override;

    // The name as it may stand in a folder (see CreateFileAsync).
    static QString safeFileName(const QString &desiredName);

private:
    QString m_path;
};

class ApplicationData
{
public:
    static ApplicationData &Current();
    // The application's own folder; it exists once this returns.
    StorageFolderPtr LocalFolder();
};

namespace Testing {
// Called by every file write between its check of the name and its writing, with the file's
// path: lets a test replace the file as another process could. None by default.
void setBeforeWriteHook(std::function<void(const QString &path)> hook);
} // namespace Testing

namespace FileIO {
// Writes the lines as UTF-8, each followed by "\n", replacing the file's content as a whole.
QCoro::Task<> WriteLinesAsync(StorageFilePtr file, QStringList lines);
} // namespace FileIO

enum class PickerLocationId { DocumentsLibrary = 0 };

class FolderPicker
{
public:
    PickerLocationId SuggestedStartLocation = PickerLocationId::DocumentsLibrary;
    QStringList FileTypeFilter;

    // The chosen folder, or none when the user cancels. Does not block the event loop.
    QCoro::Task<StorageFolderPtr> PickSingleFolderAsync();
};

class MessageDialog
{
public:
    explicit MessageDialog(QString content) : m_content(std::move(content)) {}
    QString Content() const { return m_content; }
    // Shows the message and completes once the user has closed it.
    QCoro::Task<> ShowAsync();

private:
    QString m_content;
};

class ShellBackend
{
public:
    virtual ~ShellBackend() = default;
    virtual StorageFolderPtr localFolder() = 0;
    virtual QCoro::Task<StorageFolderPtr> pickSingleFolder(PickerLocationId startLocation, QStringList fileTypeFilter) = 0;
    virtual QCoro::Task<> showMessage(QString content) = 0;
};

void setShellBackend(std::shared_ptr<ShellBackend> backend);
ShellBackend &shellBackend(); // throws PlatformError when none is installed
bool hasShellBackend();

} // namespace Quenvale::Platform
