#pragma once

#include "platform/Storage.h"

namespace Quenvale::Platform {

// The application's shell services over Qt: the local folder under the user's application-data
// location, a non-modal QFileDialog for picking a folder and a QMessageBox for messages. Neither
// dialog runs a nested event loop.
class QtShellBackend : public ShellBackend
{
public:
    StorageFolderPtr localFolder() override;
    QCoro::Task<StorageFolderPtr> pickSingleFolder(PickerLocationId startLocation, QStringList fileTypeFilter) override;
    QCoro::Task<> showMessage(QString content) override;
};

// Installs the Qt shell backend for the process.
void installQtShellBackend();

} // namespace Quenvale::Platform
