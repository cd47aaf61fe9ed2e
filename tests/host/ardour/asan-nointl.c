/* For running Ardour's session tool with AddressSanitizer preloaded (an ASan build of the LV2
   needs its runtime first in the process): with libasan.so in LD_PRELOAD, glibc's
   bindtextdomain() in ARDOUR::init() waits forever on _nl_state_lock (Debian 12, gcc 12). Preloaded
   after libasan, this leaves Ardour's messages untranslated instead:
       gcc -shared -fPIC -o asan-nointl.so asan-nointl.c
       LD_PRELOAD="$(gcc -print-file-name=libasan.so):$PWD/asan-nointl.so" ardour7-lua ...   */
char *bindtextdomain (const char *domain, const char *dir)
{
    (void) domain;
    return (char *) dir;
}

char *bind_textdomain_codeset (const char *domain, const char *codeset)
{
    (void) domain;
    return (char *) codeset;
}
