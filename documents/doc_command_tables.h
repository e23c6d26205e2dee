#pragma once
// The command tables of the comparison document types, as constant rows
// (SQxDocumentCommandDefinition, documents/doc_document_type.h): the
// commands common to every comparison document, which every type's
// look-ups fall back on, and the binary, folder and image types' own.
// The text type keeps its table beside it (documents/text/doc_text_type.h);
// the main window's commands are the GUI's (gui/coordinators/gui_commands.h).
//
// The kind word of a row is its owner's:
//   - common rows: 0;
//   - binary rows: 16 an option toggle, 4 a navigation command (the
//     navigation rows carry 5 and 7), 0 an ordinary command;
//   - folder rows: 1 only in a merge document, 2 only with two or three
//     sources, 4 an option toggle;
//   - image rows: the handler's group, 1 difference drawing (radio),
//     2 alignment, 3 displayed size, 4 comparison options and thresholds,
//     5 stretching, 6 zoom, 7 mouse mode (radio).
// A row without a name is known by identifier only. The folder table's row
// with the identifier -1 carries no command.
#include <cstdint>

#include "documents/doc_document_type.h"

namespace qx_command_tables {

inline constexpr int32_t kBinaryToggle = 16;
inline constexpr int32_t kBinaryNavigation = 4;
inline constexpr int32_t kFolderMergeOnly = 1;
inline constexpr int32_t kFolderManySources = 2;
inline constexpr int32_t kFolderToggle = 4;

inline constexpr uint32_t kCommonCount = 50;
inline constexpr uint32_t kBinaryCount = 14;
inline constexpr uint32_t kFolderCount = 133;
inline constexpr uint32_t kImageCount = 28;

extern const SQxDocumentCommandDefinition kCommon[kCommonCount];
extern const SQxDocumentCommandDefinition kBinary[kBinaryCount];
extern const SQxDocumentCommandDefinition kFolder[kFolderCount];
extern const SQxDocumentCommandDefinition kImage[kImageCount];

}  // namespace qx_command_tables

// Adds the common rows to the types' common table, once however often it
// is called: every program that registers the document types calls it.
void qx_add_common_document_commands();
