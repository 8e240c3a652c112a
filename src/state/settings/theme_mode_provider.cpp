/*
 * Defines the provider that holds the theme mode for the application.
 */
#include "state/settings/theme_mode_provider.h"

namespace kelpbox {

const NotifierProvider<ThemeModeNotifier> themeModeProvider("themeModeProvider");

} // namespace kelpbox
