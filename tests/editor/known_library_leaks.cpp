// Leak reports that are not ours: fontconfig keeps its caches for the life of the
// process, and Qt's offscreen platform asks it for fonts. Read by LeakSanitizer at start.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
