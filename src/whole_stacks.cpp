// Linked into the programs that draw when they are built under the address
// sanitizer (kelpbox_whole_stacks): each allocation's whole stack is recorded,
// through Qt's frames, which have no frame pointers. The leak suppressions of
// what Qt loses on its own name frames inside Qt, with the app's frames, when
// the app is the one that leaks, below them (scripts/sanitize-leaks.supp).
// Options given in ASAN_OPTIONS still win.

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
