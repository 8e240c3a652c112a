// Keeps the support library non-empty; its helpers are headers.
namespace kelpbox::testing { int supportAnchor() { return 0; } }
