#pragma once

// What the account sign-in screen shows, and the sentences for its failures.

#include "base/datetime.h"
#include "data/account/telegram_account_auth.h"

#include <QString>

#include <exception>
#include <optional>

namespace kelpbox {

enum class AccountStep { phone, code, password, qr, finishing };

struct AccountSignInState {
    AccountStep step = AccountStep::phone;
    std::optional<CodeDelivery> delivery;
    std::optional<DateTime> codeSentAt;
    bool busy = false;
    std::optional<QString> error;
    std::optional<QString> qrLink;

    // A fresh state of the step: nothing else carried over.
    static AccountSignInState on(AccountStep step, bool busy = false);
    // Same step and details; the error is the given one, so a copy without one clears it.
    AccountSignInState copyWith(bool busy, std::optional<QString> error = std::nullopt) const;
    bool operator==(const AccountSignInState&) const = default;
};

// The short English sentence shown for a failure of a sign-in action.
QString describeSignInError(const std::exception_ptr& error);

} // namespace kelpbox
