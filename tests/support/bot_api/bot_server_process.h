#pragma once

// bot_api_server as a process of its own, started for one test and steered
// through its /control/ requests.

#include "base/json.h"

#include <QProcess>
#include <QString>

namespace kelpbox::testing {

class BotServerProcess {
public:
    BotServerProcess();
    ~BotServerProcess();
    bool running() const { return port_ != 0; }
    QString endpoint() const;
    Json control(const QString& name, const Json& params = Json::object());
    // How many requests of `method` the server has had.
    int calls(const QString& method);

private:
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace kelpbox::testing
