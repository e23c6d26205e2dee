#pragma once
// The reader of the resource archive (ui.zip beside the programs): the
// names of its entries, each read to its end so that a damaged entry (a
// bad header, a wrong checksum, a cut archive) is found before the
// toolkit's resource loader reads it. The archive is outside input: a
// malformed one is an error, never a crash.
#include <cstddef>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_error.h"

// The archive's path in a resource location "<folder>/ui.zip#zip:" (the
// part before "#zip:"; the whole text when there is none).
wxString qx_resource_archive_path(const wxString& location);

// The entries' names, in the archive's order. QEL_ERR_NOT_FOUND "cannot
// open the resource archive $0" when the file does not open;
// QEL_ERR_MALFORMED "the resource archive $0 is malformed" for anything
// else that keeps an entry from being read whole, and for an archive
// without entries.
[[nodiscard]] QelError qx_read_resource_archive(const wxString& path, std::vector<wxString>& names);
// The same over bytes in memory (named by the text for the messages).
[[nodiscard]] QelError qx_read_resource_archive(const void* data, size_t size, const wxString& name,
                                                std::vector<wxString>& names);
