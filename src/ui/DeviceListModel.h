#pragma once

#include "platform/Devices.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>

namespace Quenvale {

// The discovery page's list of device records; every addition and removal is announced to the
// list view showing it. It may hold two records with the same identifier.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { RecordRole = Qt::UserRole + 1, NameRole, IdRole };
    using TextFormatter = std::function<QString(const Platform::DeviceInformation &)>;

    explicit DeviceListModel(QObject *parent = nullptr);

    void Add(Platform::DeviceInformationPtr record);
    void RemoveAt(int index);
    int Count() const { return int(m_items.size()); }
    Platform::DeviceInformationPtr at(int index) const { return m_items.at(index); }
    // The first record with exactly this identifier, -1 when there is none.
    int IndexOfId(const QString &id) const;

    // How a record reads in the list (name, identifier, pairing state, one per line).
    void SetFormatter(TextFormatter formatter) { m_formatter = std::move(formatter); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<Platform::DeviceInformationPtr> m_items;
    TextFormatter m_formatter;
};

} // namespace Quenvale
