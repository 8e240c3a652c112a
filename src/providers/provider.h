/*
 * Computes a value from a body and stores either the result or the exception in its element. A
 * read through valueOf() refreshes the element first, then returns a copy or rethrows the stored
 * failure. The body is picked once, in createElement(): an override from the container wins over
 * build_.
 */
#pragma once

#include "providers/container.h"

#include <functional>
#include <memory>

namespace kelpbox {

// A plain provider: a value computed synchronously from other providers.
template <typename T>
class Provider {
public:
    using Value = T;
    using State = T;
    using NotifierType = void;
    using Build = std::function<T(Ref)>;

    Provider(const char* name, Build build, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), build_(std::move(build)), autoDispose_(autoDispose) {}
    Provider(const Provider&) = delete;

    const QString& name() const { return name_; }
    ProviderKey key() const { return {this, {}}; }

    Override overrideWithValue(T value) const {
        return {this, Build([value](Ref) { return value; })};
    }
    Override overrideWith(Build build) const { return {this, std::move(build)}; }

    class Element : public ValueElement<T> {
    public:
        Element(ProviderContainer& c, const Provider& def, Build build)
            : ValueElement<T>(c, def.key(), def.name_, def.autoDispose_), build_(std::move(build)) {}
        void runBuild() override {
            try {
                // When T can be compared, a rebuild that gives 5 after 5 wakes nobody: setValue()
                // returns before notifying.
                this->setValue(build_(this->makeRef()));
            } catch (...) {
                // Kept instead of thrown, so the rebuild completes and reads get the failure until
                // a build succeeds.
                this->setError(std::current_exception());
            }
        }

    private:
        Build build_;
    };

    std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
        const std::any* o = c.overrideFor(this);
        return std::make_shared<Element>(c, *this, o ? std::any_cast<Build>(*o) : build_);
    }
    static T valueOf(const std::shared_ptr<ElementBase>& el) { return detail::asValue<T>(el)->get(); }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

} // namespace kelpbox
