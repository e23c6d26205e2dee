/*
 * Asks the user where to save and turns the answer into a local URL. The known file supplies the
 * proposed folder and name, the replaceable chooser supplies the path and the filter index, and
 * completion_for turns that index into an extension for a name typed without one. Each early exit
 * returns an error and leaves chosen untouched; it is assigned only at the end, once the URL has
 * been made.
 */
#include "gui/app/gui_save_dialog.h"

#include <wx/arrstr.h>
#include <wx/filedlg.h>
#include <wx/filename.h>

#include "app/app_common.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "gui/app/gui_message_dialog.h"
#include "vfs/gui/vfs_local_browse.h"
#include "vfs/local/vfs_local_fs.h"

namespace {

// The extension of the filter the dialog ended on ("*.zphs" gives "zphs"),
// or the caller's default when that filter names no single extension.
wxString completion_for(const wxString& filter, int index, const wxString& fallback) {
  if (index < 0) return fallback;
  const wxArrayString parts = wxSplit(filter, '|', '\0');
  // The filter alternates descriptions and patterns, so index 1 gives position 3: in
  // "A|*.x|B|*.y;*.z" that is "*.y;*.z", of which the first pattern is kept and y results.
  const size_t pattern_at = static_cast<size_t>(index) * 2 + 1;
  if (pattern_at >= parts.size()) return fallback;
  const wxString pattern = parts[pattern_at].BeforeFirst(';').Strip(wxString::both);
  if (!pattern.StartsWith(wxS("*."))) return fallback;
  const wxString extension = pattern.Mid(2);
  // Rejects what is not one plain extension: "*.*" leaves "*", and "*.tar.gz" leaves "tar.gz",
  // whose dot sends it to the fallback.
  if (extension.empty() || extension.find_first_of(wxS("*?.")) != wxString::npos) return fallback;
  return extension;
}

// A code without text: no description an earlier error left goes with it.
QelSavedError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelSavedError(QelError(code));
}

}  // namespace

QelSavedError qx_choose_status_file(VqUserInterface* ui, const QelDescStr& title, const QelDescStr& extension,
                                    const QelDescStr& filter, IQxDCVFSUrl* start, wxWindow* parent,
                                    QxUrlPtr& chosen) {
  if (!parent && ui) parent = ui->get_parent_window();
  wxString folder;
  wxString name;
  if (start) {
    CQELFileName path;
    start->get_path(path);
    const wxFileName known(path.get_path().to_wx_string());
    folder = known.GetPath();
    name = known.GetFullName();
  }
  const SQxToolkitChoosers& choosers = qx_toolkit_choosers();
  if (!choosers.file_selector) return bare(QEL_ERR_NOT_SUPPORTED);
  int index = 0;
  wxString answer = choosers.file_selector(title.to_wx_string(), folder, name, &index, filter.to_wx_string(),
                                           wxFD_SAVE | wxFD_OVERWRITE_PROMPT, parent);
  if (answer.empty()) return bare(QEL_ERR_CANCELED);
  wxFileName file(answer);
  const wxString completion = completion_for(filter.to_wx_string(), index, extension.to_wx_string());
  // A name typed with an extension is taken as it is, whatever filter was selected.
  if (!file.HasExt() && !completion.empty()) {
    // The dialog asked about the name as typed, not about the completed one.
    file.SetExt(completion);
    // For example, "report" may not exist while "report.zphs" does, so the chooser's own overwrite
    // prompt would not have covered the file about to be replaced.
    if (file.FileExists()) {
      QelDescStr question;
      qel_translate(u"$0 already exists.\nDo you want to replace it?", kBivaneTextDomain)
          .parameterize_args(question, 1, QelDescStr(file.GetFullPath()));
      const int replace = VqMessageBox(question.to_wx_string(),
                                       qel_translate(u"Quenmoor", kBivaneTextDomain).to_wx_string(),
                                       wxYES_NO | wxICON_QUESTION, parent);
      if (replace != wxYES) return bare(QEL_ERR_CANCELED);
    }
    answer = file.GetFullPath();
  }
  int32_t reserved = 0;
  QxUrlPtr made;
  const int32_t code = FileSystemDataCollector::get_instance()->make_url(QelDescStr(answer), SQxUrlCreation(),
                                                                         reserved, &made, nullptr);
  // The file system's own error keeps its text.
  if (qel_is_error(code)) return QelSavedError(QelError(code));
  // A success code without an object counts as a failure, so the caller never gets a null URL
  // together with success.
  if (!made) return bare(QEL_ERR_BAD_STATE);
  chosen = made;
  return QelSavedError();
}
