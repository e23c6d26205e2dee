#pragma once
// The source-control driver's process holders: an adapter that gives the
// driver's counted holder interface (vfs/scc/scc_process.h) over the
// application's redirected process holder. Registered at start by both
// builds.
void qx_install_scc_process_holders();
