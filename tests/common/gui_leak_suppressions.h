#pragma once
// The GUI toolkit's libraries keep caches they never free (fonts, the
// session bus, type tables): the leak checker of the sanitizer build leaves
// allocations made inside them alone. Included once by each GUI program of
// the tests (the test main, tools/stc_lexer_check), which the sanitizer's
// runtime asks for its default suppressions.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         // The styled text control's one-time tables.
         "leak:libwx_gtk3u_stc-3.2.so\n";
}
