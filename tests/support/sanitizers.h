#pragma once

// KELPBOX_ASAN is set in builds under AddressSanitizer, whose heap owns malloc
// and keeps freed blocks in quarantine (256 MiB by default) before reusing them.

#if defined(__SANITIZE_ADDRESS__)
#define KELPBOX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELPBOX_ASAN 1
#endif
#endif
