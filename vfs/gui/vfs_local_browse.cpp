/*
 * Turns the answer of a modal chooser into a local URL. browse_local works out a start folder and
 * a proposed name from the URLs it is given, asks through the two function pointers kept in one
 * process-wide record, and hands a non-empty answer to the local plug-in. The plug-in reaches this
 * code through a stored hook, so its browse gives an empty reference until the registration at the
 * end has run.
 */
#include "vfs/gui/vfs_local_browse.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "vfs/local/vfs_local_fs.h"

namespace {

wxString system_file_selector(const wxString& message, const wxString& default_path, const wxString& default_file_name,
                              int* filter_index, const wxString& wildcard, int style, wxWindow* parent) {
  return wxFileSelectorEx(message, default_path, default_file_name, filter_index, wildcard, style, parent);
}

wxString system_dir_selector(const wxString& message, const wxString& default_path, long style, wxWindow* parent) {
  return wxDirSelector(message, default_path, style, wxDefaultPosition, parent);
}

// Used on the GUI thread only.
SQxToolkitChoosers& current_choosers() {
  // Built at the first call, so a replacement made before any browse still gets the system's
  // choosers back as the former ones.
  static SQxToolkitChoosers choosers = qx_system_choosers();
  return choosers;
}

QelDescStr path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return path.get_path();
}

// The folder of a path, without its final separator but for the root's.
QelDescStr folder_of(const CQELFileName& path) {
  // For "/a/b.txt" the folder is first "/a/", longer than its root "/", and is taken again as
  // "/a"; for "/b.txt" it is "/" and stays.
  CQELFileName folder(path.get_directory(true));
  if (folder.get_path().length() > folder.get_root_length(true)) folder = CQELFileName(path.get_directory(false));
  return folder.get_path();
}

}  // namespace

SQxToolkitChoosers qx_system_choosers() {
  SQxToolkitChoosers choosers;
  choosers.file_selector = system_file_selector;
  choosers.dir_selector = system_dir_selector;
  return choosers;
}

SQxToolkitChoosers qx_set_toolkit_choosers(const SQxToolkitChoosers& choosers) {
  // A copy, since the next line overwrites the object that current_choosers refers to.
  const SQxToolkitChoosers former = current_choosers();
  current_choosers() = choosers;
  return former;
}

const SQxToolkitChoosers& qx_toolkit_choosers() { return current_choosers(); }

QxUrlPtr browse_local(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                      bool for_saving, const QelDescStr& wildcard, int32_t& filter_index) {
  wxString start_folder;
  wxString proposed_name;
  if (current) {
    const CQELFileName path(path_of(current));
    if (choose_folder) {
      start_folder = path.get_path().to_wx_string();
    } else {
      proposed_name = path.get_name(true).to_wx_string();
      start_folder = folder_of(path).to_wx_string();
    }
  } else if (default_folder) {
    start_folder = path_of(default_folder).to_wx_string();
  }

  const SQxToolkitChoosers& choosers = current_choosers();
  wxString answer;
  if (choose_folder) {
    answer = choosers.dir_selector(qel_translate(u"Please select a directory", nullptr).to_wx_string(), start_folder,
                                   wxDD_DEFAULT_STYLE, parent);
  } else {
    const int style = for_saving ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    int index = filter_index;
    answer = choosers.file_selector(wxString(wxFileSelectorPromptStr), start_folder, proposed_name, &index,
                                    wildcard.to_wx_string(), style, parent);
    // Written back after a cancelled chooser too, with whatever index it left.
    filter_index = index;
  }

  QxUrlPtr chosen;
  if (answer.empty()) return chosen;
  // The local plug-in ignores this argument; its status is dropped as well, and what counts is
  // whether chosen was filled.
  int32_t reserved = 0;
  (void)FileSystemDataCollector::get_instance()->make_url(QelDescStr(answer), SQxUrlCreation(), reserved, &chosen,
                                                          nullptr);
  return chosen;
}

void register_local_file_system_browsing() { set_local_browse_hook(browse_local); }
