/*
 * Normalises a typed phone number and formats a wait, without keeping state.
 */
#include "features/onboarding/sign_in_text.h"

#include <QRegularExpression>

namespace kelpbox {

QString fullPhoneNumber(const QString& fieldText, const QString& dialCode) {
    static const QRegularExpression separators(QStringLiteral("[\\s\\-()]"));
    QString number = fieldText;
    number.remove(separators);
    if (number.startsWith(QLatin1Char('+')))
        return number;
    qsizetype zeros = 0;
    while (zeros < number.size() && number[zeros] == QLatin1Char('0'))
        ++zeros;
    // The calling code must come without its own "+": "0151 234" with "49" gives "+49151234".
    return QLatin1Char('+') + dialCode + number.mid(zeros);
}

std::optional<QString> resendCountdown(std::chrono::microseconds remaining) {
    if (remaining.count() <= 0)
        return std::nullopt;
    // Adding one keeps the last fraction of a second at "0:01"; 75.2 s left gives 76, shown as
    // "1:16".
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(remaining).count() + 1;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kelpbox
