#pragma once

// A small reactive state container: named providers built on first use,
// watched, read and listened to; rebuilt when what they watch changes or when
// somebody invalidates them. Everything runs on the UI thread.
//
// Rebuilds coalesce: invalidations and dependency changes only mark elements
// dirty and post one flush to the event loop, which rebuilds each dirty
// element once, dependencies before dependents. Auto-dispose providers are
// dropped on the turn after their last watcher or listener went, so a watcher
// that comes back within the same turn keeps the element.

#include "providers/async_value.h"
#include "providers/container.h"
#include "providers/element.h"
#include "providers/future_provider.h"
#include "providers/future_provider_family.h"
#include "providers/notifier_provider.h"
#include "providers/provider.h"
