// Keeps the library non-empty until its first sources land.
namespace kelpbox { int stateLibraryAnchor() { return 0; } }
