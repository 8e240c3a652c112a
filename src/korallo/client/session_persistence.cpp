// The client's session file: read once when the client is made, written a
// moment after anything in it changed (key, salt, DC, peers, per-DC keys),
// and on close when still out of date.

#include "korallo/client/client_impl.h"

#include "korallo/client/session_file.h"
#include "korallo/transport/dc_table.h"

namespace korallo::client {

namespace {

SessionData sessionData(const Impl& c) {
    SessionData d;
    d.authKey = c.session.authKey();
    d.dcId = c.dcId;
    // Written for reference only; a client without a table still saves its keys.
    if (!c.config.dcTable.isEmpty())
        d.hostname = getDcAddress(c.dcId, c.config.dcTable);
    d.appId = c.apiId;
    d.salt = c.session.salt();
    d.timeOffset = c.session.timeOffset();
    d.peers = c.peers.toJson();
    for (const auto& [dc, key] : c.dcKeys)
        d.dcKeys[dc] = key;
    d.dcKeys[c.dcId] = c.session.authKey();
    return d;
}

QCoro::Task<> flushTimer(std::weak_ptr<Impl> weak, kelpbox::Sleeper& sleeper, std::chrono::milliseconds delay,
                         kelpbox::StopToken stop) {
    // Closing writes the session itself.
    if (!co_await sleeper.sleepOrStop(delay, stop))
        co_return;
    auto self = weak.lock();
    if (!self)
        co_return;
    self->flushArmed = false;
    if (self->sessionDirty && !self->closed())
        flushSession(self);
}

} // namespace

void loadSession(const Self& self) {
    Impl& c = *self;
    if (!c.sessionPath.isEmpty()) {
        const LoadedSession loaded = loadSessionInto(c.sessionPath, c.session, c.peers, c.dcKeys, c.dcId, c.config);
        if (loaded.needsRewrite)
            c.sessionDirty = true;
        if (!loaded.error.isEmpty())
            c.logger.info(QStringLiteral("session not loaded: ") + loaded.error);
    }
    if (c.session.hasAuthKey())
        c.dcKeys[c.dcId] = c.session.authKey();
    std::weak_ptr<Impl> weak = self;
    c.peers.onDirty = [weak] {
        if (auto s = weak.lock())
            markSessionDirty(s);
    };
    if (c.sessionDirty)
        markSessionDirty(self);
}

void flushSession(const Self& self) {
    if (!self->session.hasAuthKey() || self->sessionPath.isEmpty())
        return;
    self->dcKeys[self->dcId] = self->session.authKey();
    try {
        saveSessionFile(self->sessionPath, sessionData(*self), self->config);
        self->sessionDirty = false;
    } catch (const std::exception& e) {
        self->logger.warn(QStringLiteral("session write failed: ") + QString::fromUtf8(e.what()));
        if (!self->flushArmed && !self->closed())
            markSessionDirty(self);
    }
}

void markSessionDirty(const Self& self) {
    if (!self->session.hasAuthKey() || self->sessionPath.isEmpty())
        return;
    self->sessionDirty = true;
    if (!self->closed() && !self->flushArmed) {
        self->flushArmed = true;
        kelpbox::detach(flushTimer(self, self->sleeper(), self->timings.sessionWriteDelay, self->stop.token()),
                        "session write");
    }
}

} // namespace korallo::client
