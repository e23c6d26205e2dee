#pragma once
// File-type files (".zphft"): one file type exchanged between users or
// shipped in the program's "factory-file-types" folder. The file is UTF-8
// with a byte-order mark; its root "configuration-object" carries
// "version" 1 and holds the file type in the polymorphic form ("class"
// "SQxBivaneFileTypesOptions", then its members).
//
// Every failure is shown through options_show_error and changes nothing
// the caller holds.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "options/filetypes/options_file_types.h"
#include "vfs/vfs_object_model.h"

class wxWindow;

// The file chooser's filter of file-type files.
const QelDescStr& file_type_file_filter();

// Writes the object to the URL (created or replaced): a file type as it
// is, or specific file-type options as a new active file type of their
// document type (labelled with its display label) holding them. True on
// success; otherwise the error is shown (another kind of object:
// QEL_ERR_TYPE; options of an unknown document type: QEL_ERR_INCONSISTENT).
bool write_file_type_file(IQxDCVFSUrl* url, IQxConfigurationObject& object);
// Reads the file type of the file into target. True on success; otherwise
// the error is shown ("no object to load", "unexpected object type $0",
// QEL_ERR_XML_NODE without "version", the file's or the parser's code) and
// target is left as it was.
bool read_file_type_file(IQxDCVFSUrl* url, QelSerializableSmartPtr<SQxBivaneFileTypesOptions>& target);

// The interactive forms: the user chooses the file through the local
// plug-in's browse (save or open mode, the filter above, starting in
// start_folder, the settings' "file_types_last_dir"); a cancelled choice
// does nothing (import: false).
void export_file_type_to_file(wxWindow* parent, IQxConfigurationObject& object, IQxDCVFSUrl* start_folder);
bool import_file_type_from_file(wxWindow* parent, QelSerializableSmartPtr<SQxBivaneFileTypesOptions>& target,
                                IQxDCVFSUrl* start_folder);

// The factory file types: only while the list is empty, every file of the
// folder (not its subfolders) whose extension is "zphft" in any case is
// read, in name order, and appended under the list's next key; a file that
// fails is shown and skipped. The number of file types appended.
uint32_t load_file_types_from_folder(const QelDescStr& folder, QxFileTypeList& list);
