/*
 * Keeps an ordered list of device records for a Qt view. Add and RemoveAt wrap their change in the
 * begin and end calls that Qt requires, and data answers the view's questions by role.
 */
#include "DeviceListModel.h"

namespace Quenvale {

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractListModel(parent) {}

void DeviceListModel::Add(Platform::DeviceInformationPtr record)
{
    const int row = int(m_items.size());
    // The new row goes last, so first and last index both equal the old count.
    beginInsertRows(QModelIndex(), row, row);
    m_items.append(std::move(record));
    endInsertRows();
}

void DeviceListModel::RemoveAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    beginRemoveRows(QModelIndex(), index, index);
    m_items.removeAt(index);
    endRemoveRows();
}

int DeviceListModel::IndexOfId(const QString &id) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i) && m_items.at(i)->Id() == id)
            return i;
    return -1;
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows, and an item reports none.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Platform::DeviceInformationPtr &record = m_items.at(index.row());
    // A null record keeps its row but shows up blank.
    if (!record)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_formatter ? m_formatter(*record) : record->Name();
    case Qt::ToolTipRole:
        return record->Id();
    case RecordRole:
        return QVariant::fromValue(record);
    case NameRole:
        return record->Name();
    case IdRole:
        return record->Id();
    default:
        return {};
    }
}

} // namespace Quenvale
