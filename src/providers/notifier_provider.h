#pragma once

#include "providers/container.h"

#include <functional>
#include <memory>

namespace kelpbox {

// The holder of a notifier provider's state. Subclasses give `build` and
// their own operations, which publish through `setState`.
template <typename T>
class Notifier {
public:
    using StateType = T;
    virtual ~Notifier() { *lifetime_ = false; }

    virtual T build(Ref ref) = 0;

    const T& state() const {
        if (!element_ || !element_->peek())
            throw StateError(QStringLiteral("Notifier read before it was built"));
        return *element_->peek();
    }
    void setState(T value) {
        if (element_)
            element_->setValue(std::move(value));
    }
    // The element's current handle (changes when the element is rebuilt).
    Ref ref() const { return currentRef_; }
    // Cleared when the notifier is destroyed; coroutines check it after each co_await.
    std::shared_ptr<bool> lifetime() const { return lifetime_; }

private:
    template <typename N>
    friend class NotifierProvider;
    ValueElement<T>* element_ = nullptr;
    Ref currentRef_;
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

// A provider whose value is the state of a notifier object. A rebuild (a
// watched provider changed) keeps the same notifier and calls `build` again.
template <typename N>
class NotifierProvider {
public:
    using T = typename N::StateType;
    using Value = T;
    using State = T;
    using NotifierType = N;
    using Factory = std::function<std::unique_ptr<N>()>;

    NotifierProvider(const char* name, Factory factory, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), factory_(std::move(factory)), autoDispose_(autoDispose) {}
    explicit NotifierProvider(const char* name, bool autoDispose = false)
        : NotifierProvider(name, [] { return std::make_unique<N>(); }, autoDispose) {}
    NotifierProvider(const NotifierProvider&) = delete;

    const QString& name() const { return name_; }
    ProviderKey key() const { return {this, {}}; }
    Override overrideWith(Factory factory) const { return {this, std::move(factory)}; }

    class Element : public ValueElement<T> {
    public:
        Element(ProviderContainer& c, const NotifierProvider& def, Factory factory)
            : ValueElement<T>(c, def.key(), def.name_, def.autoDispose_), factory_(std::move(factory)) {}

        void runBuild() override {
            try {
                if (!notifier_) {
                    notifier_ = factory_();
                    notifier_->element_ = this;
                }
                Ref ref = this->makeRef();
                notifier_->currentRef_ = ref;
                this->setValue(notifier_->build(ref));
            } catch (...) {
                this->setError(std::current_exception());
            }
        }
        N& notifier() {
            if (!notifier_)
                throw StateError(QStringLiteral("Notifier of %1 not built").arg(this->name()));
            return *notifier_;
        }
        ~Element() override {
            if (notifier_)
                notifier_->element_ = nullptr;
        }

    private:
        Factory factory_;
        std::unique_ptr<N> notifier_;
    };

    std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
        const std::any* o = c.overrideFor(this);
        return std::make_shared<Element>(c, *this, o ? std::any_cast<Factory>(*o) : factory_);
    }
    static T valueOf(const std::shared_ptr<ElementBase>& el) { return detail::asValue<T>(el)->get(); }
    static N& notifierOf(const std::shared_ptr<ElementBase>& el) {
        return std::static_pointer_cast<Element>(el)->notifier();
    }

private:
    QString name_;
    Factory factory_;
    bool autoDispose_;
};

} // namespace kelpbox
