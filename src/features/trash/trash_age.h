#pragma once

// How long ago an item went to the Trash, in whole units.

#include "base/datetime.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

// "just now", "5 min ago", "3 h ago", "yesterday", "4 days ago"; a time in
// the future is "just now".
QString trashAge(DateTime trashedAt, DateTime now);

// The age texts of the Trash screen against the app's clock, read at each call.
class TrashAges : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit TrashAges(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString ago(const QDateTime& trashedAt) const;
};

} // namespace kelpbox
