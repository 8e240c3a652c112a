/*
 * Defines the provider object that the header declares for other code.
 */
#include "state/media/pip_video.h"

namespace kelpbox {

const NotifierProvider<PipVideoNotifier> pipVideoProvider("pipVideoProvider");

} // namespace kelpbox
