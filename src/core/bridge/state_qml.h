#pragma once

// The operations of the browsing state as QML sees them: the shared
// selection, the search, the files browser's folder, order and view mode,
// and the getting-started card. Their values are watched by provider name.

#include "providers/provider_container.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class SelectionQml : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit SelectionQml(ProviderContainer& c, QObject* parent = nullptr) : QObject(parent), c_(c) {}
    Q_INVOKABLE void enter();
    // Mode off; the ids stay.
    Q_INVOKABLE void exit();
    Q_INVOKABLE void toggle(const QString& id);
    Q_INVOKABLE void clear();
    // The whole set at once, as drag-select does.
    Q_INVOKABLE void replace(const QStringList& ids);
    // Mode off, then the set cleared.
    Q_INVOKABLE void exitSelectionMode();

private:
    ProviderContainer& c_;
};

class SearchQml : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit SearchQml(ProviderContainer& c, QObject* parent = nullptr) : QObject(parent), c_(c) {}
    Q_INVOKABLE void setQuery(const QString& text);
    // "all", "images", "videos", "documents", "audio" or "archives".
    Q_INVOKABLE void setCategory(const QString& name);

private:
    ProviderContainer& c_;
};

class BrowserQml : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit BrowserQml(ProviderContainer& c, QObject* parent = nullptr) : QObject(parent), c_(c) {}
    // "" opens the top level.
    Q_INVOKABLE void openFolder(const QString& folderId);
    // "name", "dateModified", "size" or "type": the current key flips direction.
    Q_INVOKABLE void setSort(const QString& sortBy);
    Q_INVOKABLE void toggleViewMode();
    Q_INVOKABLE QCoro::QmlTask dismissGettingStarted();

private:
    ProviderContainer& c_;
};

} // namespace kelpbox
