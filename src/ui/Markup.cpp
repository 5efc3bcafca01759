/*
 * Collects the objects of a markup tree whose connectionId property is set and not 0, ordered for
 * a page to connect.
 */
#include "Markup.h"

#include <algorithm>

namespace Quenvale {

int connectionIdOf(const QObject *element)
{
    const QVariant id = element->property("connectionId");
    return id.isValid() ? id.toInt() : 0;
}

QList<QPair<int, QObject *>> connectedElements(QObject *root)
{
    QList<QPair<int, QObject *>> elements;
    QList<QObject *> all{root};
    all += root->findChildren<QObject *>();
    for (QObject *o : all)
        if (const int id = connectionIdOf(o))
            elements.append({id, o});
    // Stable, so equal identifiers keep their tree order: 3, 1, 3 becomes 1, 3, 3 with the first 3
    // still ahead.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return elements;
}

} // namespace Quenvale
