#pragma once

// A private PAM configuration folder, read through pam_start_confdir, whose
// stacks use only the modules the system ships: pam_permit, pam_deny,
// pam_echo and pam_exec with a small script that passes one secret alone.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kelpbox::testing {

class PamFolder {
public:
    // The one secret the checking script lets through.
    static inline const QString kSecret = QStringLiteral("kelp forest 7");

    // In `path` (made when missing), or in a folder of its own.
    explicit PamFolder(const QString& path = QString());
    QString path() const { return path_; }
    // Writes the service's file with these lines.
    void writeService(const QString& service, const QStringList& lines) const;
    // Writes an executable script into the folder; gives its path.
    QString writeScript(const QString& name, const QByteArray& body) const;
    // An auth line that asks for a password and passes only kSecret; unless
    // `quiet`, a refusal also says so through the conversation.
    QString checkLine(bool quiet = true) const;
    // The stack a desktop's common auth file builds around its password
    // check, with checkLine in the password module's place: a refused secret
    // ends as an authentication error, as the system's own module gives.
    QStringList commonAuth() const;

private:
    QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

    QTemporaryDir scratch_;
    QString path_;
};

} // namespace kelpbox::testing
