/*
 * Do-nothing answers: acknowledging a scan has no effect, the listing and the index message come
 * back as none, and the look is a default IndexLook.
 */
#include "data/repository/storage_backend.h"

namespace kelpbox {

QCoro::Task<> StorageBackend::acknowledgeScan(std::int64_t) { co_return; }

QCoro::Task<std::optional<DriveListing>> StorageBackend::listDriveMessages(std::int64_t) { co_return std::nullopt; }

QCoro::Task<IndexLook> StorageBackend::lookForIndex() { co_return IndexLook{}; }

QCoro::Task<std::optional<QByteArray>> StorageBackend::readIndexMessage(std::int64_t) { co_return std::nullopt; }

} // namespace kelpbox
