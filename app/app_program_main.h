#pragma once
// The start both programs share (app/app_gui_program.h): bivane's entry
// (app/main.cpp) calls it at once, bivane-gui's (gui/main.cpp) after
// installing the GUI library's hooks.
//
// The arguments are read once, silently, with the program's own table; in
// the windowless build that reading decides the hand-over of the run to the
// GUI program. Then both: the toolkit's assertions off, its log level at
// information, the decision whether this run may ever need a window (from
// the same reading and the environment), then the toolkit's entry, which
// makes the application object and runs it over the reading. The exit code.
int qx_program_main(int argc, char** argv);

// The document types the programs open, registered in their order (the
// folder type after its options' entry), then the common commands every
// type's command look-ups fall back on. qx_program_main calls it first;
// once is enough.
void qx_register_document_types();
