#pragma once

// Settings are written best effort: a store that cannot be opened or written
// leaves the value in memory for the run, and nothing is reported.

#include "data/platform/preference_store.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace kelpbox {

// Stores a bool, an integer (qlonglong), a text or a list of texts under
// `key`; an invalid value removes the key. Never fails.
QCoro::Task<> writePreference(PreferenceOpener open, QString key, QVariant value);
// For a holder that loads its stored settings when it is built: waits a turn
// so that the first state is published first, then opens the store. None
// when the store cannot be opened or the holder (`alive`) has gone meanwhile.
QCoro::Task<std::shared_ptr<PreferenceStore>> openAfterBuild(std::shared_ptr<bool> alive, PreferenceOpener open);

// Removes every key. Never fails.
QCoro::Task<> removePreferences(PreferenceOpener open, QStringList keys);

} // namespace kelpbox
