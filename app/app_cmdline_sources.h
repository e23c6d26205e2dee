#pragma once
// From the command line's file parameters and per-source switches to the
// document options of the document to open (a kind and the four source
// descriptions), the reading of a version-control conflict file, and the
// document made for those options.
//
// Slots of the document options: 0 left, 1 right, 2 ancestor, 3 result. The
// file parameters and the switches number their sources as the compared
// sides (documents/doc_kind.h): the suffix 0 is the ancestor ("base"), 1
// the left ("source"), 2 the right ("target"), and the "to" switches
// (--to-title, --to-encoding, --to-flags, -o) are the result; the files of
// a three-way run come in side order, those of a two-way run from side 1.
// qx_slot_of_side, applied where the command line is read, is the one
// mapping between the two.
//
// Every check of the arguments runs before anything is opened or made;
// every error is QEL_ERR_INVALID_PARAMETER (1023) with its text unless said
// otherwise.
#include <cstdint>
#include <optional>

#include <wx/string.h>

#include "app/app_batch_request.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "vfs/vfs_object_model.h"

class QxBivaneAppServices;
class QxBivaneDocument;
class QxBivaneDocumentSOptions;
struct QxBivaneDocumentSActivity;
class SQxBivaneAllDocumentsOptions;
class SSourceCachedInformation;
class SSourceDescription;
class VqUserInterface;

// The start modes (document kinds, QxDocumentKind) by name, in table order:
// view, edit, diff2, diff3, merge2, merge3. kNone is "not set"; kOpenSaved
// opens a saved status or template file.
struct SQxStartMode {
  int32_t kind;
  const char16_t* name;
  const char16_t* description;
  int32_t sources;
};
inline constexpr int32_t kQxStartModeCount = 6;
const SQxStartMode* qx_start_modes();

// Bits of a source flags record.
namespace QxSourceFlag {
inline constexpr uint32_t kNoMru = 0x2;
inline constexpr uint32_t kReadOnly = 0x4;
}  // namespace QxSourceFlag

// An empty text is kNone; a name of the table its kind (exact match); any
// other text "user interface mode $0 not handled".
[[nodiscard]] QelError parse_mode(const QelDescStr& mode, int32_t& kind);

// 0xFFFF when the option is absent; otherwise the encoding the name gives,
// which is 0xFFFF for a text that names no encoding. Always succeeds.
void parse_encoding_option(const std::optional<QelDescStr>& name, uint32_t& code_page);

// The flags of one source (is_source) or of the result: the option's value
// (none when it was not given) split at "," into "no_mru", "read_only" and
// "output" (the output byte); the option's name is for the refusal's text.
// The output byte starts true for the result, false for a source.
[[nodiscard]] QelError parse_source_flags(const std::optional<QelDescStr>& value, bool is_source,
                                          const wxString& option, uint32_t& flags, bool& output);

// The file parameters, the targets, titles, encodings and flags into the
// document options, whose kind is the --mode's (0 when none was given):
// the result slot and the result target from -o, the export target from
// -O. Sources named "-" are the standard input. Nothing is opened; the
// URLs are only made.
[[nodiscard]] QelError parse_file_arguments(QxBivaneAppServices& app, const SQxBatchRequest& request,
                                            const QelDescStr& mode,
                                            bool locked_ui, bool start_as_merge, QxBivaneDocumentSOptions& options,
                                            QelSerializableSmartPtr<SSourceDescription>& export_target,
                                            QelSerializableSmartPtr<SSourceDescription>& result_target,
                                            uint32_t stdout_encoding, bool has_pre_document_script,
                                            bool open_conflict);

// --doc-type (the key of a registered document type, else "invalid document
// type: $0") into the document options, and the comparison switches -i,
// --ignore-eol, -w and -R- into the option set.
[[nodiscard]] QelError parse_document_switches(const SQxBatchRequest& request, SQxBivaneAllDocumentsOptions* options,
                                               QxBivaneDocumentSOptions& document_options);

// The sides of a conflict file: its sister files by the naming conventions
// (each becomes that file's URL, read with encoding detection), else the
// sections of its conflict markers (each becomes a memory file holding the
// section's text in UTF-8); the conflict file is the result. The kind
// becomes merge3 when the ancestor has a URL, else merge2. A file neither
// recognises is QEL_ERR_FAILED "This file is not surrounded by well-named
// files for $0. ..." with the convention and style names.
// The memory files it made are the caller's (remove_conflict_sections_with);
// a failure leaves none behind.
[[nodiscard]] QelError detect_conflict_ancestor(IQxDCVFSUrl* conflict_file, VqUserInterface* ui,
                                                QxBivaneDocumentSOptions& options);
// The memory files among the sources of options that detect_conflict_ancestor
// filled are removed when the document that shows them is destroyed; at once
// without a document (none was opened, or one found open shows other files).
void remove_conflict_sections_with(QxBivaneDocument* document, const QxBivaneDocumentSOptions& options);

// The document for the options: kOpenSaved opens the saved document its left
// source names; else, inside a work period, the sources' unspecified loading
// encodings get the default code page, and qx_open_document_from_sources
// (documents/doc_open_from_sources.h) prepares them, chooses the type (the
// fixed one when it accepts them, else by recognition), makes and
// initialises the document, which with register_document is entered among
// the open documents. No type for two or more sources is QEL_ERR_WRONG_TYPE
// "mixed objects types ...", for one QEL_ERR_INVALID_PARAMETER "object type
// could not be determined from single source"; none gives null. Throws
// the opening's failure as QelError with its description. A new reference
// for the caller.
QelSmartPtr<QxBivaneDocument> document_type_from_sources(QxBivaneAppServices& app, const QxBivaneDocumentSOptions& options,
                                                         const QxBivaneDocumentSActivity& activity,
                                                         VqUserInterface* ui, bool register_document,
                                                         SQxBivaneAllDocumentsOptions* options_set,
                                                         SSourceCachedInformation* sources_cache);
