#pragma once

// The ids or names of a list of drive records, in list order, for comparing
// whole lists in one expectation.

#include <QStringList>

namespace kelpbox::testing {

template <typename List>
QStringList idsOf(const List& records) {
    QStringList ids;
    for (const auto& r : records)
        ids << r.id;
    return ids;
}

template <typename List>
QStringList namesOf(const List& records) {
    QStringList names;
    for (const auto& r : records)
        names << r.name;
    return names;
}

} // namespace kelpbox::testing
