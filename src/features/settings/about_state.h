#pragma once

// The About page's version line and contact entries, and the launcher that
// opens their links.

#include "features/settings/bound_state.h"
#include "providers/provider_container.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelpbox {

// "1.4.0 (27)", or none when the version is not known.
std::optional<QString> appVersionText(const QString& version, const QString& build);

// The application's version text from the build's version information, or none.
extern const Provider<std::optional<QString>> appVersionProvider;

class AboutState : public BoundState {
    Q_OBJECT
    QML_ELEMENT

    // Empty when the version is not known.
    Q_PROPERTY(QString version READ version NOTIFY changed)
    // [{icon, label, shown, link}]
    Q_PROPERTY(QVariantList contacts READ contacts CONSTANT)

public:
    using BoundState::BoundState;
    QString version() const { return version_; }
    QVariantList contacts() const;
    // Whether a handler took the link; any failure counts as not opened.
    Q_INVOKABLE bool open(const QString& link);

protected:
    void bind() override {}
    void refresh() override;

private:
    QString version_;
};

} // namespace kelpbox
