#pragma once

// The PDF reader's small decisions: the go-to-page entry, the search counter
// and which links of a document may leave the application.

#include <QString>
#include <QUrl>

#include <optional>

namespace kelpbox {

// The page to jump to for the dialog's text: none for an empty or non-numeric
// entry or a document without pages, else the number clamped to 1..pageCount.
std::optional<int> goToPageTarget(const QString& entry, int pageCount);

// "", "…", "i of n" or "No matches". `current` is -1 when no match is current.
QString searchCounterText(const QString& query, bool running, int count, int current);

// A link inside a document opens only on the web or as mail: http, https, mailto.
bool isOpenableLink(const QUrl& url);

} // namespace kelpbox
