#pragma once

// Settings are written best effort: a store that cannot be opened or written
// leaves the value in memory for the run, and nothing is reported.

#include "data/platform/preference_store.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariant>

namespace kelpbox {

// Stores a bool, an integer (qlonglong), a text or a list of texts under
// `key`; an invalid value removes the key. Never fails.
QCoro::Task<> writePreference(PreferenceOpener open, QString key, QVariant value);
// Removes every key. Never fails.
QCoro::Task<> removePreferences(PreferenceOpener open, QStringList keys);

} // namespace kelpbox
