#pragma once

// Repositories over one in-memory storage chat, each with its own support,
// cache and key-storage folders: one per device.

#include "data/repository/telegram_file_repository.h"

#include "base/virtual_clock.h"
#include "data/platform/fake_secure_store.h"
#include "support/record_lists.h"
#include "support/run_sync.h"
#include "support/storage/device_environment.h"
#include "support/storage/fake_storage_backend.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelpbox::testing {

using Call = FakeStorageBackend::Call;

inline constexpr std::int64_t kChatId = -100123;
inline const QString kPassphrase = QStringLiteral("correct horse");

struct Device {
    std::shared_ptr<FakeStorageBackend> backend;
    std::shared_ptr<FakeSecureStore> keys;
    std::shared_ptr<TelegramFileRepository> repo;
    QString support;
    QString cache;

    IndexStore store() const {
        const QString dir = support;
        return IndexStore(kChatId, [dir] { return dir; });
    }
    // Waits until the chain is quiet: the first run may have been joined by a
    // run queued while it waited (the first load's own), so a second call
    // covers anything queued before the first ended.
    void settle() const {
        runSync(repo->sync());
        runSync(repo->sync());
    }
    const LocalDriveState& state() const { return *repo->currentState(); }
    kelpbox::SyncState status() const { return repo->syncState().value(); }
};

class RepositoryTest : public ::testing::Test {
protected:
    ~RepositoryTest() override {
        for (auto& d : devices_)
            if (!d->repo->isDisposed())
                runSync(d->repo->dispose());
    }

    // A device on the shared chat. Its folders survive `reopen`.
    Device& device(const QString& name = QStringLiteral("a")) {
        auto d = std::make_unique<Device>();
        d->backend = std::make_shared<FakeStorageBackend>(chat);
        d->keys = std::make_shared<FakeSecureStore>();
        d->support = dir.filePath(name + QStringLiteral("/support"));
        d->cache = dir.filePath(name + QStringLiteral("/cache"));
        d->repo = open(*d);
        devices_.push_back(std::move(d));
        return *devices_.back();
    }

    // A device whose state file already holds `index`, as after an earlier session.
    Device& seeded(const DriveIndex& index, const QString& name = QStringLiteral("a")) {
        Device& d = device(name);
        LocalDriveState state;
        state.index = index;
        d.store().save(state);
        return d;
    }

    // The same device started again: the old repository is disposed first.
    void reopen(Device& d) {
        runSync(d.repo->dispose());
        d.backend = std::make_shared<FakeStorageBackend>(chat);
        d.repo = open(d);
    }

    std::shared_ptr<TelegramFileRepository> open(const Device& d) {
        return TelegramFileRepository::create(d.backend, kChatId, deviceEnvironment(d.support, d.cache, d.keys, clock));
    }

    // The pinned index as published, opened when it is plain.
    DriveIndex pinnedIndex() const { return DriveIndex::fromJson(jsonParseObject(chat->pinnedBytes())); }

    QTemporaryDir dir;
    VirtualClock clock;
    std::shared_ptr<FakeStorageChat> chat = std::make_shared<FakeStorageChat>();

private:
    std::vector<std::unique_ptr<Device>> devices_;
};

// A file stored as `partIds` (each part `partSize` bytes), with an optional thumbnail.
inline StoredFile storedFile(const QString& id, const QString& name, std::optional<QString> folderId,
                             QList<std::int64_t> partIds, std::optional<std::int64_t> thumbId = std::nullopt,
                             std::int64_t partSize = 10) {
    StoredFile f;
    f.id = id;
    f.name = name;
    f.folderId = std::move(folderId);
    f.modified = DateTime{std::chrono::seconds{1'690'000'000}};
    for (std::int64_t m : partIds) {
        StoredPart p;
        p.messageId = m;
        p.size = partSize;
        f.parts.append(p);
    }
    f.size = partSize * partIds.size();
    if (thumbId) {
        StoredPart t;
        t.messageId = *thumbId;
        t.size = 1;
        f.thumb = t;
    }
    return f;
}

inline StoredFolder storedFolder(const QString& id, const QString& name, std::optional<QString> parentId = std::nullopt) {
    return StoredFolder{id, name, std::move(parentId), DateTime{std::chrono::seconds{1'690'000'000}}, std::nullopt, false};
}

// Starts a coroutine without waiting for it.
template <typename T>
SharedFuture<T> start(QCoro::Task<T> task) {
    return SharedFuture<T>::fromTask(std::move(task));
}

} // namespace kelpbox::testing
