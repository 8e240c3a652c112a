// Keeps the library non-empty until its first sources land.
namespace korallo { int libraryAnchor() { return 0; } }
