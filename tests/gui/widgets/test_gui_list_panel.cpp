// The list editor panel over a collection of sample records saved to a
// settings file: the buttons from the selection, moves (the saved file
// judged by xmllint), removal and the row selected after it, editing by
// double click, check boxes while editable and not, and a panel without
// boxes; the new widgets' classes made by name.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "gui/app/gui_resources.h"
#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_list_panel.h"
#include "gui/widgets/gui_time_ctrl.h"
#include "gui_common/gui_test.h"
#include "gui_widgets_test_util.h"
#include "tools/xml_sample_records.h"
#include "xml/xml_config.h"

using gui_test::GuiTest;
using gui_test::Input;
using Panel = QxConfigAdvancedListPanel;

namespace {

// Goes through the wx string to UTF-8, so that expectations compare and print ordinary std::string
// values.
std::string text(const QelDescStr& s) { return widgets_test::utf8(s.to_wx_string()); }

// Returns a bare pointer that nothing here deletes. Each caller hands it on at once, to the
// collection or to a Panel::Member, so a new caller must do the same.
SSampleRecord* record(const char* name, bool enabled = true) {
  auto* r = new SSampleRecord;
  r->name = widgets_test::desc(name);
  r->enabled = enabled ? 1 : 0;
  return r;
}

// The owner: column 0 the name (check box: enabled), column 1 the count,
// re-read after every change.
class RecordsAction final : public Panel::CALAction {
 public:
  // Keeps only a reference, so the collection has to outlive the action.
  explicit RecordsAction(QxConfig& records) : m_records(records) {}
  // Passes the keys on in the collection's own order, which is the order the rows then appear in.
  void get_keys(Panel*, Panel::KeyList& keys) override {
    QxConfig::KeyList all;
    m_records.get_keys(all);
    for (const QelDescStr& key : all) keys.push_back(key);
  }
  void get_columns(Panel*, Panel::ColumnList& columns) override {
    columns.push_back({widgets_test::desc("Name"), 0, 0});
    columns.push_back({widgets_test::desc("Position"), 0, 1});
  }
  // Column 0 reads the member and is empty when there is none. Any other column is built from the
  // key alone, so key 2 gives "at 2", and that text stays with the row when entries are moved.
  void get_cell_text(Panel*, const QelDescStr& key, int column, QelDescStr& out) override {
    auto* r = static_cast<SSampleRecord*>(m_records.get_member(key).get());
    out = column == 0 ? (r ? r->name : QelDescStr()) : widgets_test::desc(("at " + text(key)).c_str());
  }
  // Counts the question before looking the member up, so a key without a member is counted too;
  // such a key answers unchecked.
  bool is_checked(Panel*, const QelDescStr& key) override {
    ++checked_asked;
    auto* r = static_cast<SSampleRecord*>(m_records.get_member(key).get());
    return r && r->enabled;
  }
  // Leaves the old member alone and offers a new record with the same enabled state and a longer
  // name: "r1" becomes "r1 edited", and a second edit gives "r1 edited edited". The tests read
  // from the name how often an edit was stored.
  bool edit_item(Panel*, IQxConfigurationObject* member, Panel::Member& replacement, const QelDescStr&,
                 QelDescStr&) override {
    ++edits;
    auto* old = static_cast<SSampleRecord*>(member);
    replacement = Panel::Member(record((text(old->name) + " edited").c_str(), old->enabled));
    return true;
  }
  // Agrees at once, so a removal runs through in the tests without anyone answering a question.
  bool confirm_remove(Panel*, const QelDescStr&) override { return true; }
  // The call is counted before the refusal, so a test can tell "asked but not stored" from "not
  // asked". When storing, the replacement keeps the name and takes the requested state.
  bool check_item(Panel*, IQxConfigurationObject* member, Panel::Member& replacement, const QelDescStr&,
                  bool checked) override {
    ++checks;
    if (!store_checks) return false;
    replacement = Panel::Member(record(text(static_cast<SSampleRecord*>(member)->name).c_str(), checked));
    return true;
  }
  // Takes the collection's counter as the key of the new entry. With entries 0 and 1 present the
  // counter is 2, so the next entry gets key 2 and follows them without a gap.
  bool create_item(Panel*, Panel::Member& member, QelDescStr& key) override {
    member = Panel::Member(record("created"));
    key = widgets_test::desc(std::to_string(m_records.counter()).c_str());
    return true;
  }

  int edits = 0;
  int checks = 0;
  int checked_asked = 0;
  // When false, check_item declines and the record keeps its old state.
  bool store_checks = true;

 private:
  QxConfig& m_records;
};

class ListPanel : public GuiTest {
 protected:
  // The tests find the panel's buttons by their resource names, so the resources are loaded before
  // a panel is made. A fatal failure here keeps the test body from running. The "#zip:" suffix
  // makes wx read inside the archive.
  void SetUp() override {
    bool loaded = false;
    ASSERT_EQ(qx_load_xrc_resources(BIVANE_PROGRAM_DIR "/ui.zip#zip:", loaded).code(), QEL_OK);
  }
  // Fills the collection, makes the panel and loads it, columns before items because the rows need
  // columns to put their texts in. The checkable argument is the only constructor flag that varies
  // between tests.
  Panel* make_panel(int rows, bool checkable = true) {
    // Numbers and names run together: three rows give keys 0, 1, 2 with the names r0, r1, r2.
    for (int row = 0; row < rows; ++row)
      records.set_member_by_number(static_cast<uint32_t>(row), record(("r" + std::to_string(row)).c_str()));
    panel = new Panel(frame(), true, true, true, true, false, checkable, false, true, &action);
    panel->SetSize(0, 0, 600, 400);
    panel->set_config(&records);
    int32_t result = -1;
    panel->load_columns(result);
    EXPECT_EQ(result, QEL_OK);
    panel->load_items(result);
    EXPECT_EQ(result, QEL_OK);
    // Lets the events caused by loading run out, so that a test starts from a settled selection
    // and settled buttons.
    EXPECT_TRUE(gui_test::pump_until_idle());
    return panel;
  }
  VqCheckedListCtrl* list() { return panel->get_list(); }
  wxWindow* button(const char* name) { return find_control_by_name(panel, name); }
  bool enabled(const char* name) { return button(name)->IsEnabled(); }
  // Sends the command straight to the button's handler, without pointer or keyboard. A disabled
  // button therefore still delivers it, which the test of the empty collection relies on. As a
  // command event it travels on to the parent windows.
  void press(const char* name) {
    wxCommandEvent event(wxEVT_BUTTON, XRCID(name));
    event.SetEventObject(button(name));
    button(name)->GetEventHandler()->ProcessEvent(event);
    ASSERT_TRUE(gui_test::pump_until_idle());
  }
  // Takes a plain row number, unlike SelectItem, which needs the tree item that RowItem returns.
  void select(long row) { list()->SetItemState(row, 6, 6); }
  // Reads column 0 as displayed, not from the collection, joined by commas; no rows give an empty
  // string. Tests that also look into the records thereby compare the two sides.
  std::string names() {
    std::string out;
    for (int row = 0; row < list()->GetItemCount(); ++row)
      out += (row ? "," : "") + widgets_test::utf8(list()->GetItemText(list()->RowItem(row)));
    return out;
  }
  // The middle of the row's check box.
  wxPoint box(long row) {
    wxRect rect;
    EXPECT_TRUE(list()->GetBoundingRect(list()->RowItem(row), rect));
    const int y = rect.y + rect.height / 2;
    // Feels its way right from the edge until the hit test reports the image, then goes 8 pixels
    // further to be inside the box and not on its border. An edge found at x = 20 gives 28.
    for (int x = 0; x < 100; ++x) {
      int flags = 0, column = -1;
      // The row's rectangle is used in the main window's coordinates, but HitTest is asked in
      // those of the whole list control, so each point is converted by way of the screen.
      const wxPoint at = list()->ScreenToClient(list()->GetMainWindow()->ClientToScreen(wxPoint(x, y)));
      if (list()->HitTest(at, flags, column).IsOk() && (flags & kQxHitOnImage)) return wxPoint(x + 8, y);
    }
    // Marks the test as failed but does not stop it; the caller still gets a usable point.
    ADD_FAILURE() << "no check box";
    return wxPoint(0, y);
  }

  // Declared before the action, which is built with a reference to it.
  QxConstrainedConfig<SSampleRecord> records{true, true, true};
  RecordsAction action{records};
  Panel* panel = nullptr;
};

}  // namespace

TEST_F(ListPanel, ButtonsFollowTheSelection) {
  make_panel(3);
  EXPECT_FALSE(button("ID_IMPORT")->IsShown());
  EXPECT_FALSE(button("ID_AUTO_DETECT")->IsShown());
  EXPECT_TRUE(button("ID_EXPORT")->IsShown());
  EXPECT_TRUE(button("ID_MOVE_DOWN")->IsShown());
  EXPECT_EQ(list()->GetColumnCount(), 2);
  EXPECT_EQ(names(), "r0,r1,r2");
  EXPECT_EQ(widgets_test::utf8(list()->GetItemText(list()->RowItem(2), 1)), "at 2");
  // load_items selected the top row.
  EXPECT_EQ(panel->get_selected_index(), 0);
  EXPECT_FALSE(enabled("ID_MOVE_UP"));
  EXPECT_TRUE(enabled("ID_MOVE_DOWN"));
  EXPECT_TRUE(enabled("ID_EDIT"));
  select(2);
  EXPECT_TRUE(enabled("ID_MOVE_UP"));
  EXPECT_FALSE(enabled("ID_MOVE_DOWN"));
  // The false leaves row 2 selected, so two rows are selected now and the commands that need
  // exactly one row go off.
  list()->SelectItem(list()->RowItem(1), wxTreeItemId(), false);
  ASSERT_TRUE(gui_test::pump_until_idle());
  for (const char* name : {"ID_EDIT", "ID_EXPORT", "ID_REMOVE", "ID_MOVE_UP", "ID_MOVE_DOWN"})
    EXPECT_FALSE(enabled(name)) << name;
  // New needs no selection and stays available.
  EXPECT_TRUE(enabled("ID_NEW"));
  gui_test::save_screenshot(panel, "two-selected");
}

TEST_F(ListPanel, MoveDownExchangesTheEntriesAndTheSavedFileFollows) {
  make_panel(3);
  // The identities are noted before the move, since afterwards the numbers 0 and 1 lead to the
  // other entries.
  const QelGuid guid0 = records.get_member_guid_by_number(0);
  const QelGuid guid1 = records.get_member_guid_by_number(1);
  press("ID_MOVE_DOWN");
  EXPECT_EQ(names(), "r1,r0,r2");
  EXPECT_EQ(panel->get_selected_index(), 1);
  EXPECT_EQ(list()->GetSelectedItemCount(), 1);
  // Keys stay in place; the entries and their identities change places.
  std::string keys;
  for (const QelDescStr& key : panel->get_keys()) keys += text(key);
  EXPECT_EQ(keys, "012");
  EXPECT_EQ(text(static_cast<SSampleRecord*>(records.find_by_number(0).get())->name), "r1");
  EXPECT_TRUE(records.get_member_guid_by_number(1) == guid0);
  EXPECT_TRUE(records.get_member_guid_by_number(0) == guid1);
  // From r1,r0,r2 with r0 selected in row 1: up gives r0,r1,r2, down gives r1,r0,r2, and down
  // again gives r1,r2,r0. This works only if the selection travels with the moved entry.
  press("ID_MOVE_UP");
  press("ID_MOVE_DOWN");
  press("ID_MOVE_DOWN");
  EXPECT_EQ(names(), "r1,r2,r0");

  XmlSerializer document;
  ASSERT_EQ(records.save(document, widgets_test::desc("records"), nullptr, false), QEL_OK);
  const std::string path = gui_test::output_folder() + "/list-panel-records.xml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(path) << text(document.to_text());
  // The skip leaves the test here; the checks on the panel and the collection above have already
  // run.
  if (!gui_test::program_exists("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // Error output is joined to the normal output, so a complaint from xmllint shows up in the
  // failure message.
  const std::string command = "xmllint --xpath '/records/item/value/@name' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  // Read until fread returns 0, with each piece appended at its actual length, and only then is
  // the pipe closed for the exit status.
  char chunk[256];
  while (size_t got = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
  EXPECT_EQ(pclose(pipe), 0) << out;
  // One attribute is expected per line, in document order, so this also proves that the saved
  // order is the moved one.
  EXPECT_EQ(out, " name=\"r1\"\n name=\"r2\"\n name=\"r0\"\n") << text(document.to_text());
}

TEST_F(ListPanel, RemovalSelectsTheNextOrTheNewLastRow) {
  make_panel(3);
  // Removing the middle row brings r2 up into row 1, which is selected again. Removing that last
  // row leaves only row 0 to select, and removing row 0 leaves -1.
  select(1);
  press("ID_REMOVE");
  EXPECT_EQ(names(), "r0,r2");
  EXPECT_EQ(panel->get_selected_index(), 1);
  // Automatic keys are renumbered without gaps.
  EXPECT_EQ(records.counter(), 2u);
  EXPECT_EQ(text(static_cast<SSampleRecord*>(records.find_by_number(1).get())->name), "r2");
  press("ID_REMOVE");
  EXPECT_EQ(names(), "r0");
  EXPECT_EQ(panel->get_selected_index(), 0);
  press("ID_REMOVE");
  EXPECT_EQ(list()->GetItemCount(), 0);
  EXPECT_EQ(panel->get_selected_index(), -1);
  for (const char* name : {"ID_EDIT", "ID_EXPORT", "ID_REMOVE"}) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_EQ(records.count(), 0u);
  // New goes to the end, unselected.
  press("ID_NEW");
  press("ID_NEW");
  EXPECT_EQ(names(), "created,created");
  EXPECT_EQ(panel->get_selected_index(), -1);
  EXPECT_EQ(records.count(), 2u);
}

TEST_F(ListPanel, ADoubleClickEditsAsEditDoes) {
  make_panel(2);
  wxRect rect;
  ASSERT_TRUE(list()->GetBoundingRect(list()->RowItem(1), rect));
  // Aimed 40 pixels into the row at half its height, to hit the row itself and not its check box.
  Input::double_click(list()->GetMainWindow(), wxPoint(rect.x + 40, rect.y + rect.height / 2));
  EXPECT_EQ(action.edits, 1);
  EXPECT_EQ(names(), "r0,r1 edited");
  EXPECT_EQ(text(static_cast<SSampleRecord*>(records.find_by_number(1).get())->name), "r1 edited");
  // The double click left row 1 selected, so the button edits the same record a second time.
  press("ID_EDIT");
  EXPECT_EQ(names(), "r0,r1 edited edited");
  // Not editable: activation does nothing, and neither does a box.
  panel->set_editable(false);
  EXPECT_FALSE(enabled("ID_NEW"));
  EXPECT_FALSE(enabled("ID_MOVE_UP"));
  // Time passes so that the next double click is not taken together with the earlier clicks.
  gui_test::pump_for(700);
  Input::double_click(list()->GetMainWindow(), wxPoint(rect.x + 40, rect.y + rect.height / 2));
  // Still the two edits from before: one by double click, one by the button.
  EXPECT_EQ(action.edits, 2);
}

TEST_F(ListPanel, CheckBoxesWhileEditableAndNot) {
  make_panel(2);
  // The records start enabled, so this click asks for the unchecked state. The owner stores it,
  // and both the list and the record show it.
  Input::click(list()->GetMainWindow(), box(0));
  EXPECT_EQ(action.checks, 1);
  EXPECT_FALSE(list()->IsChecked(0));
  EXPECT_FALSE(static_cast<SSampleRecord*>(records.find_by_number(0).get())->enabled);
  // An owner that does not store leaves the box in its new look.
  action.store_checks = false;
  gui_test::pump_for(700);
  Input::click(list()->GetMainWindow(), box(1));
  EXPECT_EQ(action.checks, 2);
  EXPECT_FALSE(list()->IsChecked(1));
  // The list and the record now differ on purpose: the box looks unchecked while the record is
  // still enabled.
  EXPECT_TRUE(static_cast<SSampleRecord*>(records.find_by_number(1).get())->enabled);
  // Not editable: the click is vetoed, the box stays.
  panel->set_editable(false);
  gui_test::pump_for(700);
  Input::click(list()->GetMainWindow(), box(0));
  // An unchanged count shows that the owner was not even asked. The box was already off, so a
  // click that got through would have turned it on.
  EXPECT_EQ(action.checks, 2);
  EXPECT_FALSE(list()->IsChecked(0));
}

TEST_F(ListPanel, WithoutCheckBoxesTheStatesAreStillAsked) {
  make_panel(2, false);
  EXPECT_FALSE(list()->HasCheckBoxes());
  // At least once for each of the two rows; how often beyond that is left open.
  EXPECT_GE(action.checked_asked, 2);
  EXPECT_TRUE(list()->IsChecked(0));
  EXPECT_EQ(list()->GetItemImage(list()->RowItem(0)), -1);
}

TEST_F(ListPanel, AnEmptyCollectionSelectsNothing) {
  make_panel(0);
  EXPECT_EQ(list()->GetItemCount(), 0);
  EXPECT_EQ(panel->get_selected_index(), -1);
  for (const char* name : {"ID_EDIT", "ID_EXPORT", "ID_REMOVE"}) EXPECT_FALSE(enabled(name)) << name;
  // Handlers reached without a selection do nothing.
  press("ID_EDIT");
  // Both buttons get their command although no row is selected, so the handlers themselves must
  // cope with index -1.
  press("ID_MOVE_DOWN");
  EXPECT_EQ(action.edits, 0);
}

// Resources and factories make these widgets by name; one made so has no
// window yet and answers without one.
TEST(WidgetClasses, CreatableByNameWithTheirRegisteredBases) {
  struct Case {
    const char* name;
    const char* base;
  };
  const Case cases[] = {{"VqCheckedListCtrl", "VqTreeListCtrl"}, {"QxAdvancedListPanel", "wxPanel"},
                        {"MyTimeCtrl", "wxControl"},             {"MyTextCtrl", "wxTextCtrl"},
                        {"MySpinButton", "wxSpinButton"},        {"MyTimeChangeEvent", "wxNotifyEvent"}};
  for (const Case& c : cases) {
    // Finds the class by the name it was registered under. Null has to end the test, because the
    // pointer is used right below.
    const wxClassInfo* info = wxClassInfo::FindClass(c.name);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(wxString(info->GetBaseClassName1()), c.base) << c.name;
    // Runs the default constructor only, so no window is created and the object can simply be
    // deleted. A class registered without dynamic creation would give null.
    std::unique_ptr<wxObject> made(info->CreateObject());
    EXPECT_NE(made, nullptr) << c.name;
  }
  std::unique_ptr<wxObject> made(wxCreateDynamicObject("MyTimeCtrl"));
  auto* time = dynamic_cast<MyTimeCtrl*>(made.get());
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->get_value(), "");
  EXPECT_FALSE(time->get_time().IsValid());
}
