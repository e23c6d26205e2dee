// The entry of bivane-gui, the program bivane hands the runs that may need
// a window to: the GUI library's hooks installed, then the start both
// programs share (app/app_program_main.h).
#include "app/app_program_main.h"
#include "gui/gui_install.h"

#if BIVANE_LEAK_SUPPRESSIONS
#include "common/gui_leak_suppressions.h"
#endif

int main(int argc, char** argv) {
  qx_install_gui();
  return qx_program_main(argc, argv);
}
