// The leak checker's suppressions for the programs that bring up Qt's windows,
// or load a source that does (its window thread starts with the open where a
// display can be reached). Fontconfig keeps its caches for the life of the
// process, and D-Bus, under X, its connection: neither is a leak of ours.
// The checker asks the program for this list, so it is linked into each such
// program as an object of its own.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
