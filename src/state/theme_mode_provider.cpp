/*
 * Defines the one provider object through which the theme mode is reached.
 */
#include "state/theme_mode_provider.h"

namespace kelpbox {

const NotifierProvider<ThemeModeNotifier> themeModeProvider("themeModeProvider");

} // namespace kelpbox
