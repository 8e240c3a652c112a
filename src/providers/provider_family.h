/*
 * Gives each text key its own element, built from one shared body that receives the key as its
 * second argument. The family object holds no values: operator() makes a Member, whose key
 * identifies the element and whose createElement() makes it. Members point back to the family, so
 * it must outlive them.
 */
#pragma once

// A family of plain providers, one member per text key: a value computed
// synchronously from other providers for one id.

#include "providers/provider_container.h"

namespace kelpbox {

template <typename T>
class ProviderFamily {
public:
    using Build = std::function<T(Ref, QString)>;

    ProviderFamily(const char* name, Build build, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), build_(std::move(build)), autoDispose_(autoDispose) {}
    // Members carry this object's address in their keys, so a copy would start a separate set of
    // elements.
    ProviderFamily(const ProviderFamily&) = delete;

    const QString& name() const { return name_; }
    Override overrideWith(Build build) const { return {this, std::move(build)}; }

    class Member {
    public:
        using Value = T;
        using State = T;
        using NotifierType = void;

        Member(const ProviderFamily* family, QString arg) : family_(family), arg_(std::move(arg)) {}
        ProviderKey key() const { return {family_, arg_}; }

        // Keeps its own copy of the body and the key text, so a rebuild needs neither the Member
        // nor the family.
        class Element : public ValueElement<T> {
        public:
            Element(ProviderContainer& c, ProviderKey key, const QString& name, bool autoDispose, Build build,
                    QString arg)
                : ValueElement<T>(c, std::move(key), name, autoDispose), build_(std::move(build)),
                  arg_(std::move(arg)) {}
            void runBuild() override {
                try {
                    this->setValue(build_(this->makeRef(), arg_));
                } catch (...) {
                    this->setError(std::current_exception());
                }
            }

        private:
            Build build_;
            QString arg_;
        };

        std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
            // The override is registered under the family's address, without the key text, so it
            // applies to every member.
            const std::any* o = c.overrideFor(family_);
            return std::make_shared<Element>(c, key(), family_->name_ + QLatin1Char('(') + arg_ + QLatin1Char(')'),
                                             family_->autoDispose_, o ? std::any_cast<Build>(*o) : family_->build_,
                                             arg_);
        }
        // Throws the stored exception if the last build failed.
        static T valueOf(const std::shared_ptr<ElementBase>& el) { return detail::asValue<T>(el)->get(); }

    private:
        const ProviderFamily* family_;
        QString arg_;
    };

    Member operator()(QString arg) const { return Member(this, std::move(arg)); }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

} // namespace kelpbox
