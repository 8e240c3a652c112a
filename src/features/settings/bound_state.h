#pragma once

// A QML element that reads providers of the engine's container: it subscribes
// once mounted, and re-reads everything on the next turn after any change.

#include "base/observable.h"

#include "core/bridge/coalesced_turn.h"
#include "providers/provider_container.h"

#include <QObject>
#include <QQmlParserStatus>

#include <vector>

namespace kelpbox {

class BoundState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit BoundState(QObject* parent = nullptr) : QObject(parent) {}
    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

protected:
    // Null before mounting, or when the engine serves no App.
    ProviderContainer* container() const { return container_; }
    template <typename P>
    void watch(const P& provider) {
        subscriptions_.push_back(container_->observe(provider, [this] { refreshLater_.request(); }));
    }
    virtual void bind() = 0;
    virtual void refresh() = 0;

private:
    void refreshNow();

    ProviderContainer* container_ = nullptr;
    std::vector<Subscription> subscriptions_;
    CoalescedTurn refreshLater_{this, [this] { refreshNow(); }};
};

} // namespace kelpbox
