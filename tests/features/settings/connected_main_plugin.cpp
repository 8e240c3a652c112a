/*
 * Links the statically built KelpboxPlugin QML module into this test binary.
 */
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)
