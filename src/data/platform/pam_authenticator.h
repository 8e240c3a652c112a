#pragma once

// The desktop user's own authentication through PAM, the way screen lockers
// ask for it: the service's stack asks for whatever it asks (a password, a
// finger on a reader), and each of its questions and messages shows in the
// app's own dialog. PAM's conversation blocks, so every request runs on a
// worker thread of its own; the UI thread only shows and answers.

#include "data/platform/authenticator.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kelpbox {

class PamAuthenticator final : public Authenticator {
public:
    struct Settings {
        QString service;
        // The folder the service's file is read from; the system's own when empty.
        QString configFolder;
    };

    PamAuthenticator(Settings settings, std::shared_ptr<AuthDialog> dialog);

    // The service's file is there and PAM starts it for the user.
    QCoro::Task<bool> isDeviceSupported() override;
    // Cancelling the dialog ends the request at once; PAM's own run is told
    // at its next question and finishes on its thread.
    QCoro::Task<bool> authenticate(QString reason) override;

    // The account asked for: the user the process runs as.
    QString user() const { return QString::fromLocal8Bit(user_); }

private:
    bool serviceFileExists() const;

    Settings settings_;
    std::shared_ptr<AuthDialog> dialog_;
    QByteArray user_;
};

} // namespace kelpbox
