/*
 * Fills a folder with PAM service files and with bash scripts for pam_exec to run. The constructor
 * makes the folder and writes the secret check into it, because the lines from checkLine() and
 * commonAuth() name that script by its path.
 */
#include "pam_folder.h"

#include <QDir>
#include <QFile>

namespace kelpbox::testing {

PamFolder::PamFolder(const QString& path) : path_(path.isEmpty() ? scratch_.path() : path) {
    QDir().mkpath(path_);
    // pam_exec hands the secret over on standard input, ended by a NUL.
    writeScript(QStringLiteral("check-secret"), "IFS= read -r -d '' secret\n"
                                                "[[ \"$secret\" == '" + kSecret.toUtf8() + "' ]]\n");
}

QString PamFolder::writeScript(const QString& name, const QByteArray& body) const {
    const QString path = filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write a script into the PAM folder");
    // Bash rather than sh, since the body of check-secret uses `[[` and `read -d`; the script's
    // exit status is that of its closing comparison.
    script.write("#!/bin/bash\n" + body);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void PamFolder::writeService(const QString& service, const QStringList& lines) const {
    QFile file(filePath(service));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write a PAM service file");
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QString PamFolder::checkLine(bool quiet) const {
    return QStringLiteral("auth required pam_exec.so expose_authtok %1%2")
        .arg(quiet ? QStringLiteral("quiet ") : QString(), filePath(QStringLiteral("check-secret")));
}

QStringList PamFolder::commonAuth() const {
    // success=1 skips one line, so the right secret passes over pam_deny to pam_permit; a wrong
    // one is ignored here and meets pam_deny, which ends the stack.
    return {QStringLiteral("auth [success=1 default=ignore] pam_exec.so expose_authtok quiet ") +
                filePath(QStringLiteral("check-secret")),
            QStringLiteral("auth requisite pam_deny.so"), QStringLiteral("auth required pam_permit.so")};
}

} // namespace kelpbox::testing
