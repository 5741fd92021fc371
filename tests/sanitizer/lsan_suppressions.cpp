// Allocations that libraries Qt loads keep to the end of the process on purpose
// (fontconfig's caches, D-Bus's connection data): not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
