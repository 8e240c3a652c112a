#pragma once

// The small pure pieces of the sign-in screen: the number the code is sent
// to, and the resend countdown.

#include <QString>

#include <chrono>
#include <optional>

namespace kelpbox {

// The phone field's text without blanks, "-", "(" and ")"; a number that
// begins with "+" is taken as it is, else the calling code goes in front of
// it with its leading zeros dropped.
QString fullPhoneNumber(const QString& fieldText, const QString& dialCode);

// "m:ss" while the wait has `remaining` left (the whole seconds plus one, so
// a wait of 30 s starts at 0:30); none once it is over.
std::optional<QString> resendCountdown(std::chrono::microseconds remaining);

} // namespace kelpbox
