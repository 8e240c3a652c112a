/*
 * Turns the value of recentChatsProvider into plain maps that QML can bind to. componentComplete()
 * finds the container, starts the watch and fills the list once; a later change only requests a
 * coalesced turn, which runs refresh(). The rows and both state flags are replaced together before
 * the single changed() signal. A chat's colour and initial derive from its title alone, so chats
 * with equal titles look alike.
 */
#include "features/share/chat_list.h"

#include "features/files/browser_state.h"
#include "state/drive/file_providers.h"

#include <QTextBoundaryFinder>

#include <array>

namespace kelpbox {

std::uint32_t stableTextHash(const QString& text) {
    std::uint32_t hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        // The cast stops bytes above 0x7F from being sign-extended where char is signed: 0xC3
        // would enter as 0xFFFFFFC3 and give another hash on such platforms.
        hash ^= std::uint8_t(byte);
        hash *= 16777619u;
    }
    return hash;
}

QColor chatAvatarColor(const QString& title) {
    static constexpr std::array<QRgb, 6> palette = {0xFF6C7BFF, 0xFF3FB68B, 0xFFE0894B,
                                                    0xFFB36BE0, 0xFF4AA8D8, 0xFFE06B8A};
    return QColor::fromRgba(palette[stableTextHash(title) % palette.size()]);
}

QString chatInitial(const QString& title) {
    if (title.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = finder.toNextBoundary();
    // Taking the whole cluster keeps "e" plus a combining accent together, where left(1) would
    // drop the accent. The result can be longer than one character: "ß" becomes "SS".
    return title.left(end > 0 ? end : 1).toUpper();
}

namespace {
QString kindName(ChatKind kind) {
    switch (kind) {
    case ChatKind::savedMessages: return QStringLiteral("savedMessages");
    case ChatKind::person: return QStringLiteral("person");
    case ChatKind::group: return QStringLiteral("group");
    case ChatKind::channel: return QStringLiteral("channel");
    }
    return {};
}

QString subtitleOf(ChatKind kind) {
    switch (kind) {
    case ChatKind::savedMessages: return QStringLiteral("Your private notes");
    case ChatKind::group: return QStringLiteral("Group");
    case ChatKind::channel: return QStringLiteral("Channel");
    case ChatKind::person: break;
    }
    return {};
}
} // namespace

ChatList::ChatList(QObject* parent) : QObject(parent) {}

// The watch's callback uses refreshLater_, which is declared after subscription_ and so destroyed
// before it; the watch has to end first.
ChatList::~ChatList() { subscription_.cancel(); }

void ChatList::componentComplete() {
    container_ = containerOf(this);
    if (!container_)
        return;
    // The list lives as long as this watch: each sheet asks the drive anew.
    subscription_ = container_->observe(recentChatsProvider, [this] { refreshLater_.request(); });
    refresh();
}

void ChatList::reload() {
    if (container_)
        container_->invalidate(recentChatsProvider);
}

// Needs a container, so it may run only after componentComplete() has found one. Loading outranks
// an error, and in either state the rows are emptied rather than left over from the last read.
void ChatList::refresh() {
    const auto value = container_->read(recentChatsProvider);
    loading_ = value.isLoading();
    failed_ = !loading_ && value.hasError();
    QVariantList out;
    if (!loading_ && !failed_ && value.valueOrNull())
        for (const ChatTarget& chat : *value.valueOrNull())
            out.append(QVariantMap{{QStringLiteral("id"), chat.id},
                                   {QStringLiteral("title"), chat.title},
                                   {QStringLiteral("kind"), kindName(chat.kind)},
                                   {QStringLiteral("subtitle"), subtitleOf(chat.kind)},
                                   {QStringLiteral("initial"), chatInitial(chat.title)},
                                   {QStringLiteral("color"), chatAvatarColor(chat.title)}});
    chats_ = out;
    Q_EMIT changed();
}

} // namespace kelpbox
