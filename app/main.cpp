// The entry of bivane, the windowless program (app/app_program_main.h); a
// run that may need a window continues in bivane-gui, whose entry is the GUI
// library's (gui/main.cpp).
#include "app/app_program_main.h"

#if BIVANE_LEAK_SUPPRESSIONS
#include "common/gui_leak_suppressions.h"
#endif

int main(int argc, char** argv) { return qx_program_main(argc, argv); }
