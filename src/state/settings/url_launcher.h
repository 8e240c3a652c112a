#pragma once

// Opens a link with the system's default handler.

#include "providers/provider_container.h"

#include <QUrl>

#include <memory>

namespace kelpbox {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Whether a handler took the link.
    virtual bool open(const QUrl& url) = 0;
};

class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const QUrl& url) override;
};

extern const Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider;

} // namespace kelpbox
