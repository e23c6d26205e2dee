/*
 * Checks a zip archive by reading it through once, entry by entry, and collects the entry names on
 * the way. The file and memory overloads only set up a stream; read_entries does the work for both
 * and reports any failure as a malformed archive.
 */
#include "app/app_resource_archive.h"

#include <memory>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "foundation/core/qel_error_codes.h"

namespace {

QelError malformed(const wxString& name) {
  return QelError(QEL_ERR_MALFORMED, QEL_STR(u"the resource archive $0 is malformed"), QelDescStr(name));
}

QelError read_entries(wxInputStream& input, const wxString& name, std::vector<wxString>& names) {
  // The toolkit reports stream errors to its log as well; the error
  // returned here says it.
  wxLogNull quiet;
  wxZipInputStream zip(input);
  if (!zip.IsOk()) return malformed(name);
  std::vector<wxString> found;
  char buffer[16384];
  for (;;) {
    std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
    if (!entry) break;
    if (!entry->IsDir()) {
      // The data is thrown away; reading to the end is what makes the zip stream compare the
      // entry's checksum. A sound entry stops with wxSTREAM_EOF, so any other state means damage.
      while (zip.Read(buffer, sizeof buffer).LastRead() > 0) {
      }
      if (zip.GetLastError() != wxSTREAM_EOF) return malformed(name);
    }
    found.push_back(entry->GetName(wxPATH_UNIX));
  }
  // The end of the entries must be the archive's own, not a read failure.
  if (zip.GetLastError() != wxSTREAM_EOF || found.empty()) return malformed(name);
  // Handed over only on success; after an error the caller's list is unchanged.
  names = std::move(found);
  return QelError(QEL_OK);
}

}  // namespace

wxString qx_resource_archive_path(const wxString& location) {
  const int mark = location.Find("#zip:");
  return mark == wxNOT_FOUND ? location : location.Left(static_cast<size_t>(mark));
}

QelError qx_read_resource_archive(const wxString& path, std::vector<wxString>& names) {
  // Must precede the stream, whose constructor would log a failed open.
  wxLogNull quiet;
  wxFFileInputStream file(path);
  if (!file.IsOk())
    return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"cannot open the resource archive $0"), QelDescStr(path));
  return read_entries(file, path, names);
}

QelError qx_read_resource_archive(const void* data, size_t size, const wxString& name, std::vector<wxString>& names) {
  wxMemoryInputStream memory(data, size);
  return read_entries(memory, name, names);
}
