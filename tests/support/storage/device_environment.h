#pragma once

// What one device's repository reaches outside the chat in a test: its own
// support and cache folders, its own key storage, and the test's clock.

#include "data/repository/telegram_file_repository.h"

#include "base/virtual_clock.h"

namespace kelpbox::testing {

inline TelegramRepositoryEnvironment deviceEnvironment(const QString& support, const QString& cache,
                                                       std::shared_ptr<SecureStore> keys, VirtualClock& clock) {
    TelegramRepositoryEnvironment env;
    env.supportDirectory = [support] { return support; };
    env.cacheDirectory = [cache] { return cache; };
    env.secureStore = std::move(keys);
    env.clock = &clock;
    env.sleeper = &clock;
    return env;
}

} // namespace kelpbox::testing
