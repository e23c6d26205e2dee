// The real program merged from the keyboard: `bivane base left right -o out`
// (and two files, and git's mergetool) keyed with xdotool the way a user
// types, the saved bytes judged against git's and diff3's merges, and the
// display options' colours probed on a screenshot of the window.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/image.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "app/app_browse_commands.h"
#include "app/app_page_commands.h"
#include "app/app_program_main.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_document_type.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_options.h"
#include "foundation/io/qel_mime.h"
#include "documents/doc_kind.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/widgets/gui_notebook.h"
#include "gui/widgets/gui_url_combo.h"
#include "gui_common/gui_test.h"
#include "tests/common/command_output.h"
#include "tests/gui/text/text_coordinator_stand_in.h"

namespace {

namespace fs = std::filesystem;

// Twelve lines; conflicts on lines 2 and 8, a one-sided change on line 5.
const char kBase[] = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n";
const char kLeft[] = "a\nB-left\nc\nd\nE-left\nf\ng\nH-left\ni\nj\nk\nl\n";
const char kRight[] = "a\nB-right\nc\nd\ne\nf\ng\nH-right\ni\nj\nk\nl\n";
// The same lines changed on one side each: nothing to resolve.
const char kCleanLeft[] = "a\nB-left\nc\nd\ne\nf\ng\nH-left\ni\nj\nk\nl\n";
const char kCleanRight[] = "a\nb\nc\nd\nE-right\nf\ng\nh\ni\nj\nk\nl\n";

// Colours of our own in the settings, so that the probes tell the display
// options from the built-in defaults.
const char kChangedColour[] = "#40C0A0";
const char kConflictMarkerColour[] = "#C02080";

std::string shell(const std::string& command) {
  std::string text = command_output(command);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool tools_present() {
  for (const char* tool : {"xdotool", "import", "git", "diff3", "python3"})
    if (!gui_test::program_exists(tool)) return false;
  return true;
}

// A settings file without the tip of the day, with our colours.
std::string settings_text() {
  return std::string("<?xml version=\"1.0\" ?><configuration version=\"6\"><sessions><item name=\"-\">"
                     "<options class=\"SQxBivaneAllDocumentsOptions\" preferred_name=\"-\">"
                     "<display_options default_font=\"Monospace 10\" display_line_endings=\"no\" "
                     "display_white_spaces=\"no\" show_margin=\"yes\" show_line_numbers=\"yes\" show_ancestor=\"yes\" "
                     "unchanged_text_bgcolor=\"#FFFFFF\" inserted_text_bgcolor=\"#B6D5E8\" "
                     "deleted_text_bgcolor=\"#FFCAFF\" changed_text_bgcolor=\"") +
         kChangedColour +
         "\" linking_line_color=\"#000000\"><user_marker shape=\"1\" bgcolor=\"#00FFFF\" fgcolor=\"#000000\"/>"
         "<conflict_marker shape=\"4\" bgcolor=\"" +
         kConflictMarkerColour +
         "\" fgcolor=\"#000000\"/></display_options><shared_options_cache><file_types_options/>"
         "<filters><loading/><saving/></filters></shared_options_cache></options></item></sessions>"
         "<app_options maximize_at_startup=\"no\" show_tip=\"no\"/></configuration>";
}

// One run of the program in a folder of its own, with a home of its own
// holding the settings; the window found by its title and keyed.
class Program {
 public:
  explicit Program(const std::string& name) : m_dir(fs::path(gui_test::output_folder()) / ("keyboard-" + name)) {
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "home" / ".config" / "bivane");
    write(m_dir / "home" / ".config" / "bivane" / "bivaneconfig.9.xml", settings_text());
  }
  const fs::path& dir() const { return m_dir; }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Starts argv (the program first) with the home set; the environment of
  // this process is given back at once.
  void start(const std::vector<std::string>& argv) {
    const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string kept_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir / "home" / ".config").c_str(), 1);
    m_child = std::make_unique<gui_test::Child>(argv, "");
    ::setenv("HOME", kept_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  }
  bool started() const { return m_child && m_child->started(); }
  // The window whose title matches, focused; false when none shows.
  bool find_window(const std::string& title_pattern) {
    m_window = shell("timeout " + std::to_string(gui_test::scaled_ms(60000) / 1000) + " xdotool search --sync --name " +
                     shell_quoted(title_pattern) + " 2>/dev/null | head -1");
    if (m_window.empty()) return false;
    // The first page's comparison is loaded and its caret placed.
    gui_test::pump_for(gui_test::scaled_ms(1500));
    (void)shell("xdotool windowfocus --sync " + m_window);
    return true;
  }
  void keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      (void)shell("xdotool key --window " + m_window + " " + key);
      gui_test::pump_for(gui_test::scaled_ms(300));
    }
  }
  // A screenshot of the window in the output folder; its path, empty when
  // ImageMagick could not take it.
  std::string screenshot(const std::string& label) {
    const std::string shot = gui_test::output_folder() + "/KeyboardMerge." + label + ".png";
    return shell("import -window " + m_window + " " + shell_quoted(shot) + " 2>/dev/null && echo ok") == "ok" ? shot
                                                                                                              : "";
  }
  // Ctrl+S, then until the file holds bytes.
  bool save_into(const std::string& out) {
    keys({"ctrl+s"});
    return gui_test::pump_until([&] { return fs::exists(out) && fs::file_size(out) > 0; }, 10000);
  }
  // Whether the window found is still mapped on the screen.
  bool window_shows() {
    return !m_window.empty() &&
           shell("xdotool search --onlyvisible --name . 2>/dev/null | grep -qx " + m_window + " && echo yes") == "yes";
  }
  gui_test::ChildRun finish(int ms) { return m_child->finish(ms); }

 private:
  fs::path m_dir;
  std::unique_ptr<gui_test::Child> m_child;
  std::string m_window;
};

// git merge-file's diff3 form with each conflict replaced by its base
// section.
std::string base_sections(const std::string& left, const std::string& base, const std::string& right,
                          const fs::path& folder) {
  const fs::path script = folder / "base_sections.py";
  write(script,
        "import re, sys\n"
        "text = sys.stdin.read()\n"
        "pattern = re.compile(r'^<<<<<<< [^\\n]*\\n.*?^\\|\\|\\|\\|\\|\\|\\| [^\\n]*\\n(.*?)^=======\\n.*?^>>>>>>> "
        "[^\\n]*\\n', re.S | re.M)\n"
        "sys.stdout.write(pattern.sub(lambda m: m.group(1), text))\n");
  return command_output("git merge-file -p --diff3 " + shell_quoted(left) + " " + shell_quoted(base) + " " +
                        shell_quoted(right) + " | python3 " + shell_quoted(script.string()));
}

std::string git_merge(const std::string& mode, const std::string& left, const std::string& base,
                      const std::string& right) {
  return command_output("git merge-file -p " + mode + " " + shell_quoted(left) + " " + shell_quoted(base) + " " +
                        shell_quoted(right));
}

TEST(KeyboardMerge, ThreeFilesResolvedFromTheKeyboardSaveWhatGitAndDiff3Merge) {
  if (!tools_present()) GTEST_SKIP() << "xdotool, ImageMagick, git, diff3 or python3 is missing (scripts/install-deps)";
  enum class Expected { ours, theirs, base_sections, clean, literal };
  struct Case {
    const char* name;
    const char* left;
    const char* right;
    std::vector<std::string> keys;  // before Ctrl+S
    Expected expected;
    const char* bytes = nullptr;  // with Expected::literal
  };
  // The caret starts on the first conflict: F9 goes to the second, then
  // round to the first. Ctrl+3 over a resolved conflict takes the right
  // side as well, so "undone" shows the keys work together; "undo proven"
  // and "redo proven" leave the first conflict resolved or not, which F9
  // finds or passes over, so that the last Ctrl+2 lands on the first
  // conflict only when the undo happened (and the redo did not).
  const std::vector<Case> cases = {
      {"ours", kLeft, kRight, {"F9", "ctrl+1", "F9", "ctrl+1"}, Expected::ours},
      {"theirs", kLeft, kRight, {"F9", "ctrl+3", "F9", "ctrl+3"}, Expected::theirs},
      {"base", kLeft, kRight, {"F9", "ctrl+2", "F9", "ctrl+2"}, Expected::base_sections},
      {"undone",
       kLeft,
       kRight,
       {"F9", "ctrl+1", "ctrl+z", "ctrl+3", "F9", "ctrl+1", "ctrl+z", "ctrl+3"},
       Expected::theirs},
      {"clean", kCleanLeft, kCleanRight, {}, Expected::clean},
      {"undo-proven",
       kLeft,
       kRight,
       {"ctrl+1", "ctrl+z", "F9", "ctrl+3", "F9", "ctrl+2"},
       Expected::literal,
       "a\nb\nc\nd\nE-left\nf\ng\nH-right\ni\nj\nk\nl\n"},
      {"redo-proven",
       kLeft,
       kRight,
       {"ctrl+1", "ctrl+z", "ctrl+y", "F9", "ctrl+3", "F9", "ctrl+2"},
       Expected::literal,
       "a\nB-left\nc\nd\nE-left\nf\ng\nh\ni\nj\nk\nl\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(std::string("three-") + c.name);
    write(program.dir() / "base", kBase);
    write(program.dir() / "left", c.left);
    write(program.dir() / "right", c.right);
    const std::string out = program.path("out");
    program.start({BIVANE_PROGRAM_DIR "/bivane", program.path("base"), program.path("left"), program.path("right"),
                   "-o", out});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window("^left # base # right - Quenmoor")) << "no window named after the files";
    program.keys(c.keys);
    EXPECT_FALSE(program.screenshot(std::string("BeforeSave-") + c.name).empty());
    ASSERT_TRUE(program.save_into(out)) << "Ctrl+S wrote nothing";
    const std::string left = program.path("left"), base = program.path("base"), right = program.path("right");
    switch (c.expected) {
      case Expected::ours:
        EXPECT_EQ(read(out), git_merge("--ours", left, base, right));
        break;
      case Expected::theirs:
        EXPECT_EQ(read(out), git_merge("--theirs", left, base, right));
        break;
      case Expected::base_sections:
        EXPECT_EQ(read(out), base_sections(left, base, right, program.dir()));
        break;
      case Expected::clean:
        EXPECT_EQ(read(out), git_merge("", left, base, right));
        EXPECT_EQ(read(out), command_output("diff3 -m " + shell_quoted(left) + " " + shell_quoted(base) + " " +
                                            shell_quoted(right)));
        break;
      case Expected::literal:
        EXPECT_EQ(read(out), c.bytes);
        break;
    }
    // The bytes themselves, as cmp sees them, for the first case.
    if (c.expected == Expected::ours) {
      (void)shell("git merge-file -p --ours " + shell_quoted(left) + " " + shell_quoted(base) + " " +
                  shell_quoted(right) + " > " + shell_quoted(out + ".git"));
      EXPECT_EQ(shell("cmp " + shell_quoted(out) + " " + shell_quoted(out + ".git") + " && echo same"), "same");
    }
    (void)program.finish(gui_test::scaled_ms(1000));
  }
}

TEST(KeyboardMerge, TwoFilesResolvedOnOneSideGiveThatSide) {
  if (!tools_present()) GTEST_SKIP() << "xdotool, ImageMagick, git, diff3 or python3 is missing (scripts/install-deps)";
  struct Case {
    const char* key;
    const char* expected;
  };
  for (const Case& c : {Case{"ctrl+1", kLeft}, Case{"ctrl+3", kRight}}) {
    SCOPED_TRACE(c.key);
    Program program(std::string("two-") + (c.expected == kLeft ? "left" : "right"));
    write(program.dir() / "left", kLeft);
    write(program.dir() / "right", kRight);
    const std::string out = program.path("out");
    program.start({BIVANE_PROGRAM_DIR "/bivane", program.path("left"), program.path("right"), "-o", out});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window("^left # right - Quenmoor")) << "no window named after the files";
    // Three changes: the caret on the first, F9 to the others.
    program.keys({c.key, "F9", c.key, "F9", c.key});
    ASSERT_TRUE(program.save_into(out)) << "Ctrl+S wrote nothing";
    EXPECT_EQ(read(out), c.expected);
    (void)program.finish(gui_test::scaled_ms(1000));
  }
}

// The rows of the image (bands of a few pixels) in [top, bottom) where a
// pixel of x in [left, right) has the colour.
std::vector<int> rows_with(const wxImage& image, const wxColour& colour, int left, int right, int top, int bottom) {
  std::vector<int> rows;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (std::abs(image.GetRed(x, y) - colour.Red()) <= 6 && std::abs(image.GetGreen(x, y) - colour.Green()) <= 6 &&
          std::abs(image.GetBlue(x, y) - colour.Blue()) <= 6) {
        rows.push_back(y);
        break;
      }
  return rows;
}

bool near_any(int row, const std::vector<int>& rows, int distance) {
  for (int other : rows)
    if (std::abs(other - row) <= distance) return true;
  return false;
}

TEST(KeyboardMerge, BeforeResolvingThePanesShowTheDisplayOptionsColours) {
  if (!tools_present()) GTEST_SKIP() << "xdotool, ImageMagick, git, diff3 or python3 is missing (scripts/install-deps)";
  Program program("colours");
  write(program.dir() / "base", kBase);
  write(program.dir() / "left", kLeft);
  write(program.dir() / "right", kRight);
  program.start({BIVANE_PROGRAM_DIR "/bivane", program.path("base"), program.path("left"), program.path("right"),
                 "-o", program.path("out")});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.find_window("^left # base # right - Quenmoor"));
  const std::string shot = program.screenshot("Colours");
  ASSERT_FALSE(shot.empty());
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage image;
  ASSERT_TRUE(image.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG));
  const int width = image.GetWidth(), height = image.GetHeight();
  const wxColour changed(kChangedColour), marker(kConflictMarkerColour);
  // The three source panes share the upper half side by side; the result
  // pane lies in the output notebook below them.
  const std::vector<int> marked = rows_with(image, marker, 0, width / 3, 0, height / 2);
  const std::vector<int> coloured = rows_with(image, changed, 0, width / 3, 0, height / 2);
  ASSERT_FALSE(marked.empty()) << "no conflict marker in the left pane";
  // A conflict line: the marker and the changed text on one line.
  bool conflict_line = false;
  for (int row : marked) conflict_line = conflict_line || near_any(row, coloured, 2);
  EXPECT_TRUE(conflict_line) << "no conflict line coloured as a change";
  // The one-sided change: the changed colour with no marker.
  bool one_sided = false;
  for (int row : coloured) one_sided = one_sided || !near_any(row, marked, 8);
  EXPECT_TRUE(one_sided) << "no one-sided change in the changed colour";
  // The result pane: its unresolved conflicts marked, the one-sided change
  // taken and shown changed.
  EXPECT_FALSE(rows_with(image, marker, 0, width / 3, height * 6 / 10, height).empty());
  EXPECT_FALSE(rows_with(image, changed, 0, width / 3, height * 6 / 10, height).empty());
  (void)program.finish(gui_test::scaled_ms(1000));
}

// git mergetool with our command and trustExitCode false: git judges the
// merge by the file having been written; in locked mode Ctrl+S saves and
// closes the window, and git stages the result.
TEST(KeyboardMerge, GitMergetoolTakesTheSavedMergeAsResolved) {
  if (!tools_present()) GTEST_SKIP() << "xdotool, ImageMagick, git, diff3 or python3 is missing (scripts/install-deps)";
  Program program("mergetool");
  const fs::path repo = program.dir() / "repo";
  fs::create_directories(repo);
  const std::string git = "git -C " + shell_quoted(repo.string()) + " ";
  const std::string quiet = " >/dev/null 2>&1";
  auto commit = [&](const char* text, const char* message) {
    write(repo / "f.txt", text);
    (void)shell(git + "add f.txt" + quiet + " && " + git + "commit -q -m " + message + quiet);
  };
  (void)shell(git + "init -q -b main" + quiet + " && " + git + "config user.email t@example.invalid && " + git +
              "config user.name t");
  commit(kBase, "base");
  (void)shell(git + "checkout -q -b side" + quiet);
  commit(kRight, "right");
  (void)shell(git + "checkout -q main" + quiet);
  commit(kLeft, "left");
  (void)shell(git + "merge side" + quiet);
  ASSERT_EQ(shell(git + "diff --name-only --diff-filter=U"), "f.txt");
  const std::string tool = std::string(BIVANE_PROGRAM_DIR "/bivane") + " -l \"$BASE\" \"$LOCAL\" \"$REMOTE\" -o \"$MERGED\"";
  program.start({"git", "-C", repo.string(), "-c", "mergetool.bv.cmd=" + tool, "-c", "mergetool.bv.trustExitCode=false",
                 "-c", "mergetool.keepBackup=false", "-c", "mergetool.prompt=false", "mergetool", "--tool=bv",
                 "f.txt"});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.find_window("_LOCAL_.* - Quenmoor")) << "no window for git's files";
  program.keys({"F9", "ctrl+1", "F9", "ctrl+1"});
  // The resolved merge while it shows: the save closes the window.
  EXPECT_TRUE(program.window_shows());
  EXPECT_FALSE(program.screenshot("BeforeMergetoolSave").empty());
  program.keys({"ctrl+s"});
  // A window still open a while after the save is the fault the exit
  // check below reports; its picture shows why. A closed one has none.
  fs::remove(gui_test::output_folder() + "/KeyboardMerge.AfterMergetoolSave.png");
  if (!gui_test::pump_until([&] { return !program.window_shows(); }, 3000))
    (void)program.screenshot("AfterMergetoolSave");
  const gui_test::ChildRun run = program.finish(gui_test::scaled_ms(30000));
  EXPECT_TRUE(run.exited) << "the window stayed open after the save";
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(shell(git + "diff --name-only --diff-filter=U"), "");
  write(program.dir() / "left", kLeft);
  write(program.dir() / "base", kBase);
  write(program.dir() / "right", kRight);
  EXPECT_EQ(read(repo / "f.txt"), git_merge("--ours", program.path("left"), program.path("base"), program.path("right")));
  EXPECT_EQ(command_output(git + "show :0:f.txt"), read(repo / "f.txt"));
}

// A stand-in for a binary comparison that shows in a page: a type that
// claims the files named "*.standin" by content recognition, ahead of the
// binary type, and whose documents are text documents with the text
// type's windows (a text document that names this type). Made before the first test, as the program's types are,
// so that its recogniser is in the list.
class StandInRecognizer final : public QelMime::Recognizer {
 public:
  int32_t recognize_content(const QelByteStreamIter&, const QelMime::SRecognitionContext& context,
                            int32_t& certainty, QelDescStr& mime_type) override {
    certainty = QelMime::kNotRecognized;
    if (!context.name.get_path().to_wx_string().EndsWith(wxS(".standin"))) return QEL_OK;
    certainty = QelMime::kCertain;
    mime_type = QEL_STR(u"application/x-stand-in");
    return QEL_OK;
  }
};

QxBivaneDocumentType& stand_in_type();

class StandInDocument final : public QxBivaneTextDocument {
 public:
  QxBivaneDocumentType* get_document_type() const override { return &stand_in_type(); }

 private:
  wxDECLARE_DYNAMIC_CLASS(StandInDocument);
};
wxIMPLEMENT_DYNAMIC_CLASS(StandInDocument, QxBivaneTextDocument);

SQxDocumentTypeDescription stand_in_description() {
  SQxDocumentTypeDescription d;
  d.key = QEL_STR(u"stand-in");
  // Options of its own key, of the text type's classes.
  d.comparison_options_class = wxCLASSINFO(QxBvTextDiffOptions);
  d.file_type_options_class = wxCLASSINFO(QxBvTextFileTypeOptions);
  d.label = QEL_STR(u"Stand-in Document");
  d.viewer_name = QEL_STR(u"Stand-in Viewer");
  d.mime_pattern = QEL_STR(u"application/x-stand-in");
  d.document_class = wxCLASSINFO(StandInDocument);
  d.recognizer_factory = [] { return QelSmartPtr<QelMime::Recognizer>(new StandInRecognizer); };
  d.recognition_priority = QxBivaneBinaryDocumentType::kRecognitionPriority - 1;
  return d;
}

// Like the types that show comparisons, it serves views only.
class StandInType final : public QxBivaneDocumentType {
 public:
  StandInType() : QxBivaneDocumentType(stand_in_description()) {}
  bool accepts_activity(QxApp*, const SActivity& activity, const SQxBivaneAllDocumentsOptions*,
                        bool& exclude) const override {
    exclude = false;
    return activity.mode == SActivity::kView;
  }
};

QxBivaneDocumentType& stand_in_type() {
  static StandInType type;
  return type;
}
const bool kStandInMade = (stand_in_type(), true);

// A merge page of this process's main window, for what the program's
// window cannot be asked: the clipboard and the location fields.
class KeyboardMergePage : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    qx_register_document_types();
    m_dir = fs::path(::testing::TempDir()) / ("keyboard_page_" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    for (const auto& [name, text] : {std::pair{"base", kBase}, {"left", kLeft}, {"right", kRight}, {"other", kCleanRight}})
      write(m_dir / name, text);
    m_frame = new QxBivaneMainFrame(*QxBivaneAppServices::get_instance(), false);
    m_frame->SetClientSize(1200, 700);
    QxBivaneAppServices::get_instance()->watch_main_frame(m_frame, m_frame);
    m_frame->Show();
    gui_test::pump_until_idle();
    m_options = new SQxBivaneAllDocumentsOptions;
    m_document = text_test::make_text_document(
        QxDocumentKind::kMerge3, {path("left"), path("right"), path("base"), path("out")}, m_options.get());
    ASSERT_EQ(m_frame->open_documents({QelSmartPtr<QxBivaneDocument>(m_document.get())}, nullptr).code(), QEL_OK);
    gui_test::pump_until_idle();
    m_page = qx_text_page_of(m_frame->notebook()->GetPage(0));
    ASSERT_NE(m_page, nullptr);
  }
  void TearDown() override {
    if (m_frame) m_frame->Destroy();
    gui_test::pump_until_idle();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
    gui_test::GuiTest::TearDown();
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  // A command as the menus and accelerators send it: to the window.
  void command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(m_frame);
    (void)m_frame->GetEventHandler()->ProcessEvent(event);
    gui_test::pump_until_idle();
  }
  std::string source_path(int32_t slot) const {
    const QxUrlPtr& url = m_document->get_full_options().options.source(slot).url;
    if (!url) return std::string();
    QelDescStr text;
    url->get_display_string(text);
    return text.to_wx_string().ToStdString(wxConvUTF8);
  }

  fs::path m_dir;
  QxBivaneMainFrame* m_frame = nullptr;
  QxBivaneTextFrame* m_page = nullptr;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> m_options;
  QelSmartPtr<QxBivaneTextDocument> m_document;
};

TEST_F(KeyboardMergePage, AFileOnTheClipboardFillsTheRightPaneAndCtrlCCopiesALocationField) {
  if (!gui_test::program_exists("xclip")) GTEST_SKIP() << "xclip is missing (scripts/install-deps)";
  // xclip keeps the clipboard in the background until someone takes it.
  gui_test::Child put({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-i"},
                      "file://" + path("other") + "\r\n");
  ASSERT_TRUE(put.started());
  ASSERT_TRUE(put.finish(gui_test::scaled_ms(5000)).exited);
  command(kQxFirstSourceCommand + kQxSourceCommandsPerSlot * QxSlot::kRight + QxSourceItem::kFillFromClipboard);
  EXPECT_TRUE(gui_test::pump_until([&] { return source_path(QxSlot::kRight) == path("other"); }, 10000))
      << source_path(QxSlot::kRight);
  gui_test::pump_until_idle();
  // The same page shows the file in the right pane and its location.
  ASSERT_EQ(qx_text_page_of(m_frame->notebook()->GetPage(0)), m_page);
  auto* pane = dynamic_cast<QxTextDiffViewer*>(m_page->pane(QxSlot::kRight));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->editor()->GetText().ToStdString(), kCleanRight);
  EXPECT_EQ(m_page->source_field(QxSlot::kRight)->GetValue().ToStdString(), path("other"));

  // Ctrl+C with a location field focused copies the field, not the pane.
  VqUrlComboBox* field = m_page->source_field(QxSlot::kLeft);
  ASSERT_NE(field, nullptr);
  field->SetFocus();
  gui_test::pump_until_idle();
  field->SelectAll();
  gui_test::Input::key('C', wxMOD_CONTROL);
  gui_test::pump_until_idle();
  gui_test::Child get({"xclip", "-selection", "clipboard", "-o"}, "");
  const gui_test::ChildRun copied = get.finish(gui_test::scaled_ms(5000));
  EXPECT_EQ(copied.out, field->GetValue().ToStdString());
  EXPECT_EQ(copied.out, path("left"));
}

// Ctrl+Z and Ctrl+Y typed in the result pane reach the Edit menu: what was
// typed there goes and comes back through the document's history.
TEST_F(KeyboardMergePage, TypingInTheResultPaneIsUndoneAndRedoneFromTheKeyboard) {
  // The merge page opens on its result, not on its logs.
  QxNotebook* output = m_page->output_notebook();
  ASSERT_NE(output, nullptr);
  int result_tab = -1;
  ASSERT_TRUE(output->is_page_shown(wxXmlResource::GetXRCID(wxS("fnMergeFile3Pane")), &result_tab));
  EXPECT_EQ(output->GetSelection(), result_tab);
  auto* pane = dynamic_cast<QxTextDiffViewer*>(m_page->pane(QxSlot::kResult));
  ASSERT_NE(pane, nullptr);
  wxStyledTextCtrl* editor = pane->editor();
  const std::string before = editor->GetText().ToStdString();
  ASSERT_FALSE(before.empty());
  editor->SetFocus();
  editor->GotoPos(0);
  gui_test::pump_until_idle();
  gui_test::Input::type(wxS("x"));
  ASSERT_TRUE(gui_test::pump_until([&] { return editor->GetText().ToStdString() == "x" + before; }, 5000))
      << editor->GetText().ToStdString();
  gui_test::Input::key('Z', wxMOD_CONTROL);
  EXPECT_TRUE(gui_test::pump_until([&] { return editor->GetText().ToStdString() == before; }, 5000))
      << "Ctrl+Z left " << editor->GetText().ToStdString();
  gui_test::Input::key('Y', wxMOD_CONTROL);
  EXPECT_TRUE(gui_test::pump_until([&] { return editor->GetText().ToStdString() == "x" + before; }, 5000))
      << "Ctrl+Y left " << editor->GetText().ToStdString();
}

TEST_F(KeyboardMergePage, BothTextSourcesReplacedByClaimedFilesShowThatTypeInTheSamePage) {
  ASSERT_TRUE(kStandInMade);
  SQxDocumentWindows windows;
  windows.create_viewer = [](QxBivaneDocument* document, IQxCoordinator* coordinator, wxWindow* parent,
                             const QelDescStr& placeholder, const SQxViewerCreation& creation) {
    QxDiffViewer* viewer = nullptr;
    return qx_create_document_viewer(QEL_STR(u"texts"), document, coordinator, parent, placeholder, creation, viewer)
                   .code() == QEL_OK
               ? viewer
               : nullptr;
  };
  windows.create_coordinator = [](QxBivaneDocument* document, QxFrame* frame) {
    IQxCoordinator* coordinator = nullptr;
    return qx_create_document_coordinator(QEL_STR(u"texts"), document, frame, coordinator).code() == QEL_OK
               ? coordinator
               : nullptr;
  };
  qx_register_document_windows(stand_in_type().key(), windows);
  // A comparison of the two text files, opened to be viewed.
  ASSERT_TRUE(m_frame->close_page(0, nullptr, false, false));
  gui_test::pump_until_idle();
  QxBivaneDocumentSOptions options(QxDocumentKind::kMerge2);
  options.source(0).set_url(make_local_url(QelDescStr(path("left").c_str(), -1, QelEncoding::utf8), false).get());
  options.source(1).set_url(make_local_url(QelDescStr(path("right").c_str(), -1, QelEncoding::utf8), false).get());
  QxBivaneDocumentSActivity view;
  view.mode = QxBivaneDocumentSActivity::kView;
  view.as_sub_document = 0;
  m_document = new QxBivaneTextDocument;
  VqNoUserInterface ui;
  ASSERT_EQ(m_document->initialise(QxBivaneAppServices::get_instance(), options, nullptr, m_options.get(), view, 0, 0, &ui)
                .code(),
            QEL_OK);
  ASSERT_EQ(m_frame->open_documents({QelSmartPtr<QxBivaneDocument>(m_document.get())}, nullptr).code(), QEL_OK);
  gui_test::pump_until_idle();
  m_page = qx_text_page_of(m_frame->notebook()->GetPage(0));
  ASSERT_NE(m_page, nullptr);

  // "Select as result location" twice gives the flag back.
  const int toggle = kQxFirstSourceCommand + kQxSourceCommandsPerSlot * QxSlot::kRight + QxSourceItem::kSelectAsResult;
  const bool first = m_document->get_full_options().options.source(QxSlot::kRight).output;
  command(toggle);
  EXPECT_EQ(m_document->get_full_options().options.source(QxSlot::kRight).output, !first);
  command(toggle);
  EXPECT_EQ(m_document->get_full_options().options.source(QxSlot::kRight).output, first);

  // Both locations typed, Enter in the right one validates both.
  write(m_dir / "one.standin", std::string("\x00\x01\x02\xff binary", 11));
  write(m_dir / "two.standin", std::string("\x00\x01\x03\xff binary", 11));
  for (int32_t slot : {QxSlot::kLeft, QxSlot::kRight}) {
    VqUrlComboBox* field = m_page->source_field(slot);
    ASSERT_NE(field, nullptr);
    field->SetFocus();
    gui_test::pump_until_idle();
    field->SelectAll();
    gui_test::Input::type(wxString::FromUTF8(path(slot == QxSlot::kLeft ? "one.standin" : "two.standin")));
  }
  gui_test::Input::key(WXK_RETURN);
  EXPECT_TRUE(gui_test::pump_until(
      [&] {
        QxBivaneTextFrame* page = qx_text_page_of(m_frame->notebook()->GetPage(0));
        return page && page->document() && page->document()->get_document_type() == &stand_in_type();
      },
      10000));
  gui_test::pump_until_idle();
  EXPECT_EQ(m_frame->notebook()->GetPageCount(), 1u);
  QxBivaneTextFrame* page = qx_text_page_of(m_frame->notebook()->GetPage(0));
  EXPECT_EQ(page, m_page);
  QxBivaneDocument* shown = page ? page->document() : nullptr;
  ASSERT_NE(shown, nullptr);
  QelDescStr text;
  shown->get_full_options().options.source(QxSlot::kLeft).url->get_display_string(text);
  EXPECT_EQ(text.to_wx_string().ToStdString(wxConvUTF8), path("one.standin"));
  EXPECT_FALSE(page->is_updating_sources());
  qx_unregister_document_windows(stand_in_type().key());
}

}  // namespace

