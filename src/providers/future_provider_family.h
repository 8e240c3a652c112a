/*
 * Binds a text key to a shared two-argument body and hands the result to FutureProvider, whose
 * element does all the loading. Calling the family yields a light Member, which starts no load by
 * itself.
 */
#pragma once

#include "providers/future_provider.h"

#include <functional>
#include <memory>

namespace kelpbox {

// A family of future providers, one member per text key.
template <typename T>
class FutureProviderFamily {
public:
    using Build = std::function<QCoro::Task<T>(Ref, QString)>;

    FutureProviderFamily(const char* name, Build build, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), build_(std::move(build)), autoDispose_(autoDispose) {}
    FutureProviderFamily(const FutureProviderFamily&) = delete;

    const QString& name() const { return name_; }
    Override overrideWith(Build build) const { return {this, std::move(build)}; }

    class Member {
    public:
        using Value = AsyncValue<T>;
        using State = AsyncValue<T>;
        using NotifierType = void;

        Member(const FutureProviderFamily* family, QString arg) : family_(family), arg_(std::move(arg)) {}
        // Equal text gives an equal key, so separate Member objects for one text name the same
        // element.
        ProviderKey key() const { return {family_, arg_}; }
        std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
            // Looked up by family, so one override replaces the body for every member.
            const std::any* o = c.overrideFor(family_);
            Build build = o ? std::any_cast<Build>(*o) : family_->build_;
            QString arg = arg_;
            // Captures copies, because the element keeps this function after the Member, which may
            // be a temporary, is gone.
            auto bound = [build, arg](Ref ref) { return build(ref, arg); };
            // A family named thumb with key a7 gives an element named thumb(a7).
            return std::make_shared<typename FutureProvider<T>::Element>(
                c, key(), family_->name_ + QLatin1Char('(') + arg_ + QLatin1Char(')'), family_->autoDispose_,
                typename FutureProvider<T>::Build(bound));
        }
        static AsyncValue<T> valueOf(const std::shared_ptr<ElementBase>& el) {
            return FutureProvider<T>::valueOf(el);
        }
        static SharedFuture<T> futureOf(const std::shared_ptr<ElementBase>& el) {
            return FutureProvider<T>::futureOf(el);
        }

    private:
        const FutureProviderFamily* family_;
        QString arg_;
    };

    Member operator()(QString arg) const { return Member(this, std::move(arg)); }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

} // namespace kelpbox
