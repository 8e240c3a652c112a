/*
 * Builds the states of the sign-in screen and turns a caught failure into the sentence it shows.
 * on() starts a step afresh, copyWith() changes only the busy flag and the error, and
 * describeSignInError() supplies the text for that error.
 */
#include "data/account/account_sign_in_state.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

namespace kelpbox {

AccountSignInState AccountSignInState::on(AccountStep step, bool busy) {
    AccountSignInState state;
    state.step = step;
    state.busy = busy;
    return state;
}

AccountSignInState AccountSignInState::copyWith(bool busy, std::optional<QString> error) const {
    AccountSignInState copy = *this;
    copy.busy = busy;
    copy.error = std::move(error);
    return copy;
}

namespace {

// "1 second", "45 seconds", "5 minutes", "2 hours": each rounded up.
QString waitText(std::chrono::seconds wait) {
    const auto count = [](std::int64_t n, const char* unit) {
        return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit), n == 1 ? QString() : QStringLiteral("s"));
    };
    const std::int64_t s = wait.count();
    // 119 stays "119 seconds" and 121 becomes (121 + 59) / 60 = "3 minutes". Rounding up keeps the
    // user from trying again too early.
    if (s < 120)
        return count(s, "second");
    if (s < 7200)
        return count((s + 59) / 60, "minute");
    return count((s + 3599) / 3600, "hour");
}

} // namespace

QString describeSignInError(const std::exception_ptr& error) {
    // Rethrowing lets the handlers sort the failure by type. They are tried from the top, so a
    // derived type has to stand above its base. The pointer must hold an exception.
    try {
        std::rethrow_exception(error);
    } catch (const TelegramOfflineException&) {
        return QStringLiteral("Can't reach Telegram. Check your connection and try again.");
    } catch (const TelegramApiException& e) {
        const QString rpc = e.rpcError().value_or(QString());
        static const std::pair<const char*, const char*> sentences[] = {
            {"PHONE_NUMBER_INVALID", "That phone number isn't valid. Include the country code."},
            {"PHONE_CODE_INVALID", "That code isn't right. Check the message from Telegram."},
            {"PHONE_CODE_EXPIRED", "That code expired. Go back and request a new one."},
            {"PASSWORD_HASH_INVALID", "That password isn't right."},
            {"PHONE_NUMBER_BANNED", "This phone number is banned from Telegram."},
            {"API_ID_INVALID", "This app's Telegram credentials aren't valid."},
            {"API_ID_PUBLISHED_FLOOD", "This app's Telegram credentials aren't valid."},
        };
        // Looked up before the kind, so a name in the table keeps its own sentence even when the
        // failure is also a rate limit.
        for (const auto& [name, sentence] : sentences)
            if (e.rpcError() && rpc == QLatin1String(name))
                return QString::fromUtf8(sentence);
        if (e.kind() == FailureKind::rateLimited)
            return QStringLiteral("Too many attempts. Please wait %1 and try again.")
                .arg(e.retryAfter() ? waitText(*e.retryAfter()) : QStringLiteral("a while"));
        // Errors without a sentence of their own show their description.
        return e.description();
    } catch (const Exception&) {
        return QStringLiteral("Something went wrong: ") + failureText(error);
    } catch (...) {
        return failureText(error);
    }
}

} // namespace kelpbox
