#pragma once
// The main window's own commands (file, macro, view, window and help
// commands), as constant rows in the layout of the document types' tables
// (documents/doc_command_tables.h); the kind word is 0 in every row. Read
// only by windows: the main window's command dictionary and the command
// registry, which reads this table with the document types' five.
// The identifiers of the tables' XRC names are the XML resource system's
// from the GUI start on (qx_register_xrc_ids, gui/app/gui_resources.h).
#include <cstdint>

#include "documents/doc_document_type.h"

inline constexpr uint32_t kQxMainWindowCommandCount = 37;
extern const SQxDocumentCommandDefinition kQxMainWindowCommands[kQxMainWindowCommandCount];
