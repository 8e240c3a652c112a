#pragma once

// The chats a file can be sent to, as the send sheet lists them: the recent
// chats of the drive's account, read afresh for each sheet, and the round
// picture of each chat.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace kelpbox {

class ProviderContainer;

// FNV-1a over the UTF-8 bytes: the same number for the same text on every
// run and every machine.
std::uint32_t stableTextHash(const QString& text);
// One of six colours, chosen by the title's stable hash.
QColor chatAvatarColor(const QString& title);
// The title's first character as a reader sees it (one grapheme cluster), in
// upper case; "?" for an empty title.
QString chatInitial(const QString& title);

class ChatList : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // [{id, title, kind ("savedMessages", "person", "group", "channel"), subtitle, initial, color}]
    Q_PROPERTY(QVariantList chats READ chats NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    explicit ChatList(QObject* parent = nullptr);
    ~ChatList() override;

    QVariantList chats() const { return chats_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }

    // Asks the drive for its chats again.
    Q_INVOKABLE void reload();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void refresh();

    ProviderContainer* container_ = nullptr;
    Subscription subscription_;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    QVariantList chats_;
    bool loading_ = true;
    bool failed_ = false;
};

} // namespace kelpbox
