#pragma once

#include "base/errors.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korallo {

// An RPC error as the service sent it. `message()` is the error name exactly
// as sent ("FLOOD_WAIT_30"); the text form is
// "[name] description (code N)", with the name again when there is no description.
// Its kind comes from the code and the name here, once; callers decide on the kind.
class TgError : public kelpbox::Exception {
public:
    TgError(int code, const QString& message, std::optional<QString> description = std::nullopt,
            std::optional<std::int64_t> value = std::nullopt);

    int code() const { return code_; }
    const std::optional<QString>& description() const { return description_; }
    // The number carried in the name: seconds of a flood wait, DC of a migration.
    std::optional<std::int64_t> value() const { return value_; }

    // Whether the name holds `text`: for reading a failure, not for deciding on it.
    bool isFlood() const;
    std::optional<std::chrono::seconds> waitDuration() const;
    // STATS_MIGRATE_ carries a DC too but is not a migration the client follows.
    bool isMigrate() const;
    std::optional<int> migrateDc() const;

private:
    int code_;
    std::optional<QString> description_;
    std::optional<std::int64_t> value_;
};

// A request that the service rejected with a bad_msg_notification.
class BadMsgError : public kelpbox::Exception {
public:
    BadMsgError(int code, std::int64_t msgId);

    int code() const { return code_; }
    std::int64_t msgId() const { return msgId_; }
    QString description() const { return describe(code_); }

    static QString describe(int code);

private:
    int code_;
    std::int64_t msgId_;
};

struct ExpandedError {
    QString name;                      // the lookup key, e.g. "FLOOD_WAIT_X"
    std::optional<std::int64_t> value; // the number taken out of the name
};

// Replaces the number of a numbered name by "X"; other names come back unchanged.
ExpandedError expandError(const QString& message);

// The table's sentence for an expanded name; none for names without one.
std::optional<QString> errorDescription(QStringView expandedName);

TgError rpcErrorFromCode(int code, const QString& message);

// What an RPC error of this code and name means to the client.
kelpbox::FailureKind rpcFailureKind(int code, const QString& name);

} // namespace korallo
