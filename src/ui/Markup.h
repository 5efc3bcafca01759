#pragma once

// What the pages share for their markup: the rows of a page's connection table and the converter
// objects that a page's markup names as resources.

#include "ui/controls/Converters.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Quenvale {

struct RoutedEventArgs
{
};

struct SelectionChangedEventArgs
{
    int AddedIndex = -1;
    int RemovedIndex = -1;
};

struct ItemClickEventArgs
{
    QVariant ClickedItem;
};

// One row of a page's connection table: the markup element with this connection identifier, its
// name (empty for an unnamed element), its type, the event wired and the handler it runs. Wire
// stores the element in the page's field and subscribes the handler.
template <typename PageT>
struct ConnectionRow
{
    int Id;
    const char *Element;
    const char *Type;
    const char *Event;
    const char *Handler;
    void (*Wire)(PageT *page, QObject *target);
};

// A converter that a page's markup names; the binder finds it by its object name.
class ConverterResource : public QObject
{
    Q_OBJECT
public:
    ConverterResource(const QString &name, std::shared_ptr<Code::IValueConverter> converter, QObject *parent)
        : QObject(parent), m_converter(std::move(converter))
    {
        setObjectName(name);
    }
    Code::IValueConverter *Converter() const { return m_converter.get(); }
    template <typename T>
    T *As() const { return dynamic_cast<T *>(m_converter.get()); }

private:
    std::shared_ptr<Code::IValueConverter> m_converter;
};

// The connection identifier that the markup gives an element, 0 when it gives none.
int connectionIdOf(const QObject *element);

// Every element of the markup below `root` (root included) that carries a connection identifier,
// in identifier order.
QList<QPair<int, QObject *>> connectedElements(QObject *root);

} // namespace Quenvale
