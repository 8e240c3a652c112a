#pragma once

// The model check of the sync: small scenarios on two or three devices over
// an in-memory chat, every schedule of their steps searched through the real
// merge plan, sync run, edits and keyring rule. The test runs every scenario;
// the benchmark times the search.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelpbox::testing {

// One thing a user, or the world around the drive, does on a device.
struct ModelOp {
    enum Kind {
        upload, renameFile, moveFile, moveFolder, trashFile, deleteForever, enableEncryption,
        trashFolder, restore, sync, unpinIndex, deleteIndex, clockJump, newDevice, emptyTrash
    } kind;
    QString id;
    std::optional<QString> to; // a name or a folder
    int parts = 1;             // of an upload

    bool operator==(const ModelOp&) const = default;
};

struct ModelScenario {
    const char* name;
    QList<QList<ModelOp>> ops; // per device
    bool media = false;        // a photo sent to the chat from outside, to import
    int losses = 1;
    int kills = 1;
    bool imported = false; // a photo imported into "From Telegram" before
    int killable = -1;     // the device that may die; -1: any
    int parts = -1;        // the device that keeps the written keys alone; -1: none
    bool recheck = false;  // runs read the pin again before they publish, as the app's do
};

const QList<ModelScenario>& modelScenarios();
const ModelScenario& modelScenario(const char* name);

// A state as a 128-bit hash of its canonical encoding: all the search keeps of it.
struct StateFingerprint {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    bool operator==(const StateFingerprint&) const = default;
    auto operator<=>(const StateFingerprint&) const = default;
};

struct ModelSearchOptions {
    // Of the steps of different devices that commute, one order only.
    bool reduce = true;
    // 0: one per core the process may run on.
    int threads = 0;
    // Keep the fingerprint of every end state, to compare two searches.
    bool keepEnds = false;
};

struct ModelSearchResult {
    std::int64_t schedules = 0; // end states checked
    std::int64_t states = 0;    // states explored and kept
    std::int64_t passed = 0;    // states gone through on the way, not kept
    int threads = 0;
    QStringList failure; // the steps to the first violation found, then what it broke
    std::vector<StateFingerprint> ends; // sorted, with keepEnds
};

// Searches every schedule of `scenario`: the first violation stops it.
ModelSearchResult searchEverySchedule(const ModelScenario& scenario, const ModelSearchOptions& options = {});

// Derives the drive's keys, which the first search does otherwise; needs a
// Qt event loop on this thread, as that search does.
void prepareModelSearch();

} // namespace kelpbox::testing
