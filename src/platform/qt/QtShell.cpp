/*
 * Implements the shell services with Qt paths and dialogs. Both dialogs are opened without
 * blocking, and the coroutine then waits for their finished signal with no time limit. The dialogs
 * belong to the active window, so each is held in a QPointer and checked again after the wait.
 */
#include "QtShell.h"

#include "platform/Errors.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

namespace Quenvale::Platform {

StorageFolderPtr QtShellBackend::localFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    if (path.isEmpty() || !QDir().mkpath(path))
        throw PlatformError(QStringLiteral("cannot create the application folder \"%1\"").arg(path),
                            QStringLiteral("ApplicationData.LocalFolder"));
    return std::make_shared<FileSystemFolder>(path);
}

QCoro::Task<StorageFolderPtr> QtShellBackend::pickSingleFolder(PickerLocationId, QStringList fileTypeFilter)
{
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty() || !QDir(start).exists())
        start = QDir::homePath();

    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    // The dialog must outlive its closing, because the selection is read after finished arrives.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(start);
    if (!fileTypeFilter.isEmpty()) {
        QStringList patterns;
        // Entries are extensions with their dot: ".csv" and ".txt" become the single filter "*.csv
        // *.txt".
        for (const QString &type : fileTypeFilter)
            patterns << QLatin1Char('*') + type;
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();

    const std::optional<int> result = co_await qCoro(dialog.data(), &QFileDialog::finished, std::chrono::milliseconds{-1});
    if (!dialog)
        co_return StorageFolderPtr();
    // Copied out before the deletion is scheduled.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    // Cancelling gives a null folder, not an exception, so callers must test the result.
    if (!result || *result != QDialog::Accepted || chosen.isEmpty())
        co_return StorageFolderPtr();
    co_return std::make_shared<FileSystemFolder>(chosen.first());
}

QCoro::Task<> QtShellBackend::showMessage(QString content)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, QString(), content, QMessageBox::Close,
                                                QApplication::activeWindow());
    box->setWindowModality(Qt::ApplicationModal);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished, std::chrono::milliseconds{-1});
    // The parent window may have deleted the box during the wait.
    if (box)
        box->deleteLater();
}

void installQtShellBackend()
{
    setShellBackend(std::make_shared<QtShellBackend>());
}

} // namespace Quenvale::Platform
