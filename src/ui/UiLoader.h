#pragma once

#include <QUiLoader>

class QWidget;

namespace Quenvale {

// Loads a page's Designer markup from the application's resources. Knows the own controls the
// markup names, so they come out as themselves rather than as the base class they extend.
class UiLoader : public QUiLoader
{
    Q_OBJECT
public:
    explicit UiLoader(QObject *parent = nullptr);

    QWidget *createWidget(const QString &className, QWidget *parent = nullptr, const QString &name = QString()) override;

    // Loads ":/ui/<file>" into `host` (its layout holds the markup's top widget); throws
    // std::runtime_error when the resource is missing or is no markup.
    static QWidget *LoadComponent(QWidget *host, const QString &file);
    // The application's style sheet (headings, titles, list items).
    static QString StyleSheet();
};

} // namespace Quenvale
