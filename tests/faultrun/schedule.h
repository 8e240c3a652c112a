#pragma once

// The fault run's seeded schedule: the kinds of step, and the list a seed gives.

#include <QList>
#include <QString>

#include <cstdint>

namespace kelpbox::faultrun {

inline constexpr std::int64_t kChat = -1003000000077;
inline constexpr std::int64_t kPartSize = 32 * 1024;
inline constexpr int kQuietEvery = 25;
// The longest a late fault holds a call back.
inline constexpr int kMaxLateMs = 800;
// How long a held publish keeps its answer back; the device is killed before it comes.
inline constexpr int kHeldMs = 5000;
inline constexpr int kKillWhileHeldMs = 2500;
// The bot road's change-check period in the run, and how long an idle device
// may take to show another's change: a check, the debounce and a sync.
inline constexpr int kBotCheckMs = 1000;
// Quiet machines take 2-3 s; the rest is room for a loaded one.
inline constexpr int kIdleDeadlineMs = 45'000;
// More than the 64 publishes an older engine kept in reach.
inline constexpr int kBurst = 66;
inline const QString kPassphrase = QStringLiteral("kelp run passphrase");

enum class Kind {
    create, renameFile, renameFolder, moveFile, moveFolder, favourite, trashFile, trashFolder, restore, forget,
    upload, download, range, sync, encrypt,
    kill, killDuring, drop, late, tooMany, refuse, unreachable, heldPublish, burst, quiet,
    import, unpin, deleteIndex, clockJump, newDevice, owner, parts, emptyTrash
};

inline const char* kindName(Kind k) {
    static const char* names[] = {"create", "renameFile", "renameFolder", "moveFile", "moveFolder", "favourite",
                                  "trashFile", "trashFolder", "restore", "forget", "upload", "download", "range",
                                  "sync", "encrypt", "kill", "killDuring", "drop", "late", "tooMany", "refuse",
                                  "unreachable", "heldPublish", "burst", "quiet", "import", "unpin", "deleteIndex",
                                  "clockJump", "newDevice", "owner", "parts", "emptyTrash"};
    return names[int(k)];
}

struct Step {
    Kind kind;
    int device;
    std::uint32_t a, b, c;
};

// `count` steps over `devices` devices (and the device that keeps the written keys
// alone where `parts`), a quiet point closing every stretch and the run.
QList<Step> schedule(std::uint64_t seed, int count, int devices, bool parts);

} // namespace kelpbox::faultrun
