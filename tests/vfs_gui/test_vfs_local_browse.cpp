// Local browsing: the plug-in's two menu entries, and browse through a
// seam over the toolkit's choosers: the start folder and proposed name of
// each case, the style, message, wildcard and filter index, the choice made
// into a local URL, cancelling.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "vfs/gui/vfs_local_browse.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs_gui_test_util.h"

using namespace vfs_gui_test;

namespace {

// What the last chooser call got, and what it answers.
struct ChooserCall {
  std::string kind;  // "file", "folder" or "" (none)
  std::string message, folder, name, wildcard;
  long style = 0;
  // Stays -1 for the folder chooser, which has no filter index, and for a file chooser given a
  // null index pointer.
  int filter_index_in = -1;
  wxWindow* parent = nullptr;
};
ChooserCall g_call;
// An empty answer stands for a cancelled chooser.
std::string g_answer;
int g_index_answer = 0;

wxString fake_file(const wxString& message, const wxString& path, const wxString& name, int* index,
                   const wxString& wildcard, int style, wxWindow* parent) {
  // Records *index before the next line overwrites it, so a test can tell the index passed in from
  // the one handed back.
  g_call = {"file", utf8(message), utf8(path), utf8(name), utf8(wildcard), style, index ? *index : -1, parent};
  if (index) *index = g_index_answer;
  return wxString::FromUTF8(g_answer.c_str());
}

wxString fake_folder(const wxString& message, const wxString& path, long style, wxWindow* parent) {
  g_call = {"folder", utf8(message), utf8(path), "", "", style, -1, parent};
  return wxString::FromUTF8(g_answer.c_str());
}

class LocalBrowse : public WithPlugins {
 protected:
  // Installs the browse hook first, then puts the fakes in place of the toolkit's choosers. The
  // globals are reset here because they outlive each test, and a leftover answer would turn a
  // cancel into a choice.
  void SetUp() override {
    register_local_file_system_browsing();
    SQxToolkitChoosers fakes;
    fakes.file_selector = fake_file;
    fakes.dir_selector = fake_folder;
    // The former choosers are kept so that TearDown can put them back.
    m_former = qx_set_toolkit_choosers(fakes);
    g_call = ChooserCall();
    g_answer.clear();
  }
  void TearDown() override {
    qx_set_toolkit_choosers(m_former);
    set_local_browse_hook(nullptr);
  }
  // Goes through the collector, as a caller in the program would, rather than calling the plug-in
  // directly. The index is both input and output: the filter to start with, then the one the user
  // ended on.
  static QxUrlPtr browse(IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool folder, bool saving,
                         int32_t& index) {
    return FileSystemDataCollector::get_instance()->browse(nullptr, current, default_folder, folder, saving,
                                                           text("Text (*.txt)|*.txt|All|*"), index);
  }
  SQxToolkitChoosers m_former;
};

}  // namespace

TEST(LocalBrowseMenu, EntriesFileThenFolderAppendedAtTheEnd) {
  const struct {
    bool files, folders;
    std::vector<std::string> labels;
  } rows[] = {
      {true, true, {"earlier", "Select file (Local)...", "Select directory (Local)..."}},
      {true, false, {"earlier", "Select file (Local)..."}},
      {false, true, {"earlier", "Select directory (Local)..."}},
      {false, false, {"earlier"}},
  };
  for (const auto& row : rows) {
    CQELList<SQxBrowseMenuEntry> entries;
    // An entry already in the list shows that the new ones are added behind it and that nothing is
    // replaced.
    entries.push_back(SQxBrowseMenuEntry{text("earlier"), text("x"), 7});
    FileSystemDataCollector::get_instance()->append_browse_menu_items({row.files, row.folders}, entries);
    std::vector<std::string> labels;
    for (const SQxBrowseMenuEntry& entry : entries) {
      labels.push_back(utf8(entry.label));
      // rfind with position 0 matches only at the start of the label, so this is a prefix test.
      // The "earlier" entry matches neither branch and is checked by the label list alone.
      if (utf8(entry.label).rfind("Select file", 0) == 0) {
        EXPECT_EQ(utf8(entry.icon), "open-file-16");
        EXPECT_EQ(entry.kind, 0);
      } else if (utf8(entry.label).rfind("Select directory", 0) == 0) {
        EXPECT_EQ(utf8(entry.icon), "open-16");
        EXPECT_EQ(entry.kind, 1);
      }
    }
    EXPECT_EQ(labels, row.labels);
  }
}

TEST_F(LocalBrowse, StartFolderAndProposedNameOfEachCase) {
  const QxUrlPtr file = url_of("/work/a.txt");
  const QxUrlPtr at_root = url_of("/a.txt");
  const QxUrlPtr folder = url_of("/srv/data");
  // A URL outside the local file system gives no start folder, yet its name is still proposed: the
  // row below expects folder "" and name "notes".
  const QxUrlPtr memory = url_of("memory://notes");
  const long open_style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
  const long save_style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
  const struct {
    const char* what;
    // Borrowed pointers: the QxUrlPtr variables above own the URLs and must outlive the table.
    IQxDCVFSUrl* current;
    IQxDCVFSUrl* default_folder;
    bool choose_folder, saving;
    std::string kind, folder, name;
    long style;
  } rows[] = {
      {"file in a folder", file.get(), folder.get(), false, false, "file", "/work", "a.txt", open_style},
      {"folder from a file's URL", file.get(), folder.get(), true, false, "folder", "/work/a.txt", "",
       wxDD_DEFAULT_STYLE},
      {"file at the root, for saving", at_root.get(), nullptr, false, true, "file", "/", "a.txt", save_style},
      {"the default folder", nullptr, folder.get(), false, false, "file", "/srv/data", "", open_style},
      {"folder in the default folder", nullptr, folder.get(), true, false, "folder", "/srv/data", "",
       wxDD_DEFAULT_STYLE},
      {"nothing given", nullptr, nullptr, false, true, "file", "", "", save_style},
      {"a URL of another file system", memory.get(), nullptr, false, false, "file", "", "notes", open_style},
  };
  for (const auto& row : rows) {
    g_call = ChooserCall();
    // The index goes in as 2 and the fake answers 1, so the two directions cannot be confused.
    int32_t index = 2;
    g_index_answer = 1;
    // The answer has been empty since SetUp, so every row is a cancel and must give no URL. The
    // first row also shows that the current URL wins over the default folder: the chooser starts
    // in "/work", not "/srv/data".
    EXPECT_FALSE(browse(row.current, row.default_folder, row.choose_folder, row.saving, index)) << row.what;
    EXPECT_EQ(g_call.kind, row.kind) << row.what;
    EXPECT_EQ(g_call.folder, row.folder) << row.what;
    EXPECT_EQ(g_call.name, row.name) << row.what;
    EXPECT_EQ(g_call.style, row.style) << row.what;
    if (row.kind == "file") {
      EXPECT_EQ(g_call.message, std::string(wxFileSelectorPromptStr)) << row.what;
      EXPECT_EQ(g_call.wildcard, "Text (*.txt)|*.txt|All|*") << row.what;
      EXPECT_EQ(g_call.filter_index_in, 2) << row.what;
      // The index is handed back even though the choice was cancelled.
      EXPECT_EQ(index, 1) << row.what;  // the index the user ended on
    } else {
      EXPECT_EQ(g_call.message, "Please select a directory") << row.what;
      // Choosing a folder involves no filter, so the caller's 2 must come back untouched.
      EXPECT_EQ(index, 2) << row.what;
    }
  }
}

TEST_F(LocalBrowse, TheChoiceBecomesALocalUrl) {
  char buffer[4096];
  // The relative answer "rel/dir" is expected to resolve against the process's working directory,
  // so that is read here instead of being assumed.
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  const std::string cwd = buffer;
  const struct {
    bool choose_folder;
    std::string answer, path;
  } rows[] = {
      {true, "/tmp/chosen/", "/tmp/chosen"},  // no trailing separator
      {false, "/tmp/chosen/x.txt", "/tmp/chosen/x.txt"},
      {false, "/tmp/a/../b.txt", "/tmp/b.txt"},
      {true, "rel/dir", cwd + "/rel/dir"},  // made absolute
  };
  for (const auto& row : rows) {
    // The fake returns this text whichever chooser is called; the row's choose_folder decides
    // which one that is.
    g_answer = row.answer;
    int32_t index = 0;
    const QxUrlPtr url = browse(nullptr, nullptr, row.choose_folder, false, index);
    ASSERT_TRUE(url) << row.answer;
    EXPECT_EQ(path_of(url.get()), row.path);
    EXPECT_EQ(url->flags(), 0u);
    // The cast proves the URL is of the local file system's own class, not merely one with the
    // right path.
    EXPECT_NE(dynamic_cast<IQxFileSystemDCUrl*>(url.get()), nullptr);
  }
}

TEST_F(LocalBrowse, BothChoosersGetTheParentWindow) {
  // The browse() helper passes a null parent, so this test calls the collector itself with a real
  // frame.
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "parent");
  for (bool choose_folder : {false, true}) {
    g_call = ChooserCall();
    int32_t index = 0;
    (void)FileSystemDataCollector::get_instance()->browse(frame, nullptr, nullptr, choose_folder, false, text("*"),
                                                          index);
    EXPECT_EQ(g_call.kind, choose_folder ? "folder" : "file");
    EXPECT_EQ(g_call.parent, frame);
  }
  frame->Destroy();
}

TEST_F(LocalBrowse, WithoutTheGuiNothingIsShown) {
  // Undoes the hook that SetUp installed but leaves the fake choosers in place, so a chooser call
  // would still be recorded.
  set_local_browse_hook(nullptr);
  // With an answer ready, a missing URL cannot be mistaken for a cancelled choice.
  g_answer = "/tmp/x";
  int32_t index = 0;
  EXPECT_FALSE(browse(nullptr, nullptr, false, false, index));
  // The kind is still empty, so neither fake was reached.
  EXPECT_EQ(g_call.kind, "");
}
