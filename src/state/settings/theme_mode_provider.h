#pragma once

#include "base/observable.h"

#include "providers/provider_container.h"

namespace kelpbox {

enum class ThemeMode { system, light, dark };

// Follows the system at every launch; the appearance setting assigns the state directly.
class ThemeModeNotifier : public Notifier<ThemeMode> {
public:
    ThemeMode build(Ref) override { return ThemeMode::system; }
    void set(ThemeMode mode) { setState(mode); }
};
extern const NotifierProvider<ThemeModeNotifier> themeModeProvider;

} // namespace kelpbox
