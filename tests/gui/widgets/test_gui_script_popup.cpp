// Script-built popup menus: entries from a description (separators, kinds,
// identifiers in build order, errors), the functions kept from the
// collector while the menu lives, and Application.popup_menu over a
// stand-in main frame, chosen and dismissed with the simulated keyboard.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/widgets/gui_script_popup.h"
#include "app/app_script_test.h"
#include "gui_common/gui_test.h"
#include "gui_common/stand_in_main_frame.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"

using gui_test::GuiTest;
using gui_test::KeyScript;

namespace {

class TimingUI final : public VqUserInterface {
 public:
  // Answers QEL_OK at once and leaves the output arguments as the caller set them, so no question
  // can block a test.
  QelError ask_question(const QelDescStr&, const VqAnswerSet*, int32_t, bool*, int32_t&, int32_t) override {
    return QelError(QEL_OK);
  }
  void start_timing() override { ++timings; }
  // Stays 0 while popup_menu only throws, and becomes 1 after one menu was shown.
  int timings = 0;
};

// The services and the interpreter are borrowed, not owned, so what a test attaches to them has to
// be detached in TearDown.
class ScriptPopups : public GuiTest {
 protected:
  void SetUp() override {
    services = QxBivaneAppServices::get_instance();
    ASSERT_NE(services, nullptr);
    // The services are a shared instance that may already carry a script object, so one is made
    // only if absent.
    if (!services->get_script_object()) services->create_script_object();
    instance = find_thread_interpreter();
    ASSERT_NE(instance, nullptr);
    // The lambda captures nothing and gets the address of ui back as data. The cast must name
    // TimingUI, the type whose address was passed; the conversion to the base class follows on
    // return.
    instance->set_user_interface_provider([](void* data) -> VqUserInterface* { return static_cast<TimingUI*>(data); },
                                          &ui);
  }
  // The interpreter holds the address of ui, a member that dies with the fixture, so the provider
  // is cleared here, before the base class's own TearDown.
  void TearDown() override {
    services->watch_main_frame(nullptr, nullptr);
    instance->set_user_interface_provider(nullptr, nullptr);
    GuiTest::TearDown();
  }
  // Gives the script's completion value as text, such as "1" or "undefined", or a text starting
  // with "throws" for an exception. With a value pointer the result itself is handed out too.
  std::string run(const std::string& script, QelIGCVariant* value = nullptr) {
    return app_script_test::run_script(*instance, script, nullptr, value);
  }
  // The built menu of a description the script gives, or the failure.
  int32_t build(const std::string& description, QelWxScriptingPopupHelper& helper, std::unique_ptr<wxMenu>& menu) {
    QelIGCVariant value(instance->stack());
    // The parentheses make a leading brace start an object literal; without them "{length: 6,
    // ...}" would be read as a block. The search at position 0 fails the test only if the result
    // starts with "throws".
    EXPECT_EQ(run("(" + description + ")", &value).rfind("throws", 0), std::string::npos);
    wxMenu* made = nullptr;
    const int32_t code = helper.build_menu(nullptr, value.object(), instance->stack(), 8634, "&Macros", made);
    // The unique_ptr takes the raw pointer whatever the code was, and deletes the menu of an
    // earlier build.
    menu.reset(made);
    // An exception left by a failed build must not reach the next script run on the same stack.
    instance->stack().clear_exception();
    return code;
  }
  QxBivaneAppServices* services = nullptr;
  QelInterpreterInstance* instance = nullptr;
  TimingUI ui;
};

}  // namespace

TEST_F(ScriptPopups, EntriesKindsAndIdentifiersInBuildOrder) {
  QelWxScriptingPopupHelper helper;
  std::unique_ptr<wxMenu> menu;
  // An object with a length and numbered keys serves as the list here, which leaves room for a
  // title member. Three of its entries carry a function: s1, s2 and m.
  ASSERT_EQ(build("{length: 6, title: 'T', 0: {label: '  S  ', sub_menu: [{label: 's1', event: function(){}}, "
                  "{label: 's2', event: function(){}, help_string: 'second'}]}, 1: {label: 'm', event: function(){}},"
                  " 2: {label: '   '}, 3: {label: 'none'}, 4: {label: 'c', type: 'check', checked: true},"
                  " 5: {label: 'r', type: 'radio', checked: true}}",
                  helper, menu),
            0);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->GetTitle(), "T");
  // The toolkit puts a titled menu's title and a separator first.
  const size_t top = menu->GetMenuItemCount() - 6;
  // The subtraction is unsigned: with fewer than six items top would wrap to a huge number, and
  // this check stops the test before any position is computed from it.
  ASSERT_LE(top, 2u);
  const auto item = [&](size_t i) { return menu->FindItemByPosition(top + i); };
  wxMenuItem* sub = item(0);
  EXPECT_EQ(sub->GetItemLabel(), "S") << "trimmed";
  EXPECT_EQ(sub->GetId() < 0 || sub->GetId() >= 8634 + 3, true) << "an entry with a sub-menu has no identifier of ours";
  ASSERT_NE(sub->GetSubMenu(), nullptr);
  // Numbering goes depth first: s1 and s2 in the sub-menu take 8634 and 8635 before m, the next
  // entry of the top level, takes 8636.
  EXPECT_EQ(sub->GetSubMenu()->FindItemByPosition(0)->GetId(), 8634);
  EXPECT_EQ(sub->GetSubMenu()->FindItemByPosition(1)->GetId(), 8635);
  EXPECT_EQ(sub->GetSubMenu()->FindItemByPosition(1)->GetHelp(), "second");
  EXPECT_EQ(item(1)->GetId(), 8636);
  // The three spaces trim to an empty label, which makes the entry a separator without any type
  // being given.
  EXPECT_TRUE(item(2)->IsSeparator());
  EXPECT_LT(item(3)->GetId(), 8634) << "no event: no identifier of ours";
  EXPECT_TRUE(item(4)->IsCheck());
  EXPECT_TRUE(item(4)->IsChecked());
  // Only the kind is checked. The toolkit ticks the first radio item of a group itself, so a tick
  // here would say nothing about the checked member.
  EXPECT_TRUE(item(5)->IsRadio());
  EXPECT_EQ(helper.first_id(), 8634);
  // One past the last identifier given out: 8634 plus three functions.
  EXPECT_EQ(helper.next_id(), 8637);
  EXPECT_EQ(helper.event_count(), 3u);
  helper.reset();
  EXPECT_EQ(helper.first_id(), -1);
  EXPECT_EQ(helper.event_count(), 0u);
}

TEST_F(ScriptPopups, IconsFromTheFileTheUrlNames) {
  const std::string png = gui_test::output_folder() + "/popup-icon.png";
  wxImage picture(16, 16);
  picture.SetRGB(wxRect(0, 0, 16, 16), 0, 128, 0);
  ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
  QelWxScriptingPopupHelper helper;
  std::unique_ptr<wxMenu> menu;
  ASSERT_EQ(build("[{label: 'i', icon_url: '" + png + "'}, {label: 'n', icon_url: '" + png + ".missing'}]", helper,
                  menu),
            0);
  EXPECT_TRUE(menu->FindItemByPosition(0)->GetBitmap().IsOk());
  EXPECT_FALSE(menu->FindItemByPosition(1)->GetBitmap().IsOk()) << "a bitmap that does not load: none";
  // The bitmap is loaded by now, so the file can go.
  std::remove(png.c_str());
  // A file of another file system (here an in-memory one); a file that is
  // no picture loads nothing.
  const char* const xpm =
      "/* XPM */\nstatic const char* icon[] = {\"2 2 1 1\", \"a c #00FF00\", \"aa\", \"aa\"};\n";
  // A failing ASSERT leaves only the lambda; the test goes on and the checks on the menu still
  // run.
  const auto put = [](const char* name, const wxString& text) {
    QxUrlPtr url;
    create_url_from_string(url, QelDescStr(wxString::FromUTF8(name), QelEncoding::utf16), SQxUrlCreation());
    ASSERT_TRUE(url) << name;
    ASSERT_EQ(save_url_text(url.get(), nullptr, QelDescStr(text, QelEncoding::utf16), QelEncoding::utf8, false,
                            QxOpenMode::kWrite | QxOpenMode::kCreateAlways)
                  .code(),
              QEL_OK);
  };
  put("memory://popup-icon.xpm", wxString::FromUTF8(xpm));
  put("memory://popup-icon.txt", wxS("no picture"));
  ASSERT_EQ(build("[{label: 'm', icon_url: 'memory://popup-icon.xpm'}, {label: 't', icon_url: "
                  "'memory://popup-icon.txt'}]",
                  helper, menu),
            0);
  ASSERT_TRUE(menu->FindItemByPosition(0)->GetBitmap().IsOk());
  // The XPM header declares 2 by 2 pixels, which tells this bitmap from the 16 by 16 one loaded
  // before.
  EXPECT_EQ(menu->FindItemByPosition(0)->GetBitmap().GetSize(), wxSize(2, 2));
  EXPECT_FALSE(menu->FindItemByPosition(1)->GetBitmap().IsOk());
}

TEST_F(ScriptPopups, ACheckedRadioIsNotTickedByTheMember) {
  QelWxScriptingPopupHelper helper;
  std::unique_ptr<wxMenu> menu;
  // The checked entry comes second because the toolkit ticks the first of a radio group by itself;
  // only a later one shows whether the member had an effect.
  ASSERT_EQ(build("[{label: 'r1', type: 'radio'}, {label: 'r2', type: 'radio', checked: true}]", helper, menu), 0);
  EXPECT_FALSE(menu->FindItemByPosition(1)->IsChecked());
}

TEST_F(ScriptPopups, FaultyEntriesRaiseTheirErrors) {
  // The messages are compared whole. 'Check' with a capital shows that types are case-sensitive,
  // and the last case hides the fault in a sub-menu behind a good entry.
  const struct {
    const char* description;
    const char* message;
  } cases[] = {
      {"[3]", "throws TypeError: a menu-item object was expected"},
      {"[{label: 'x', sub_menu: 3}]", "throws TypeError: a sub-menu object was expected"},
      {"[{label: 'x', event: 'f'}]", "throws TypeError: an event object was expected"},
      {"[{label: 'x', type: 'Check'}]", "throws Error: invalid type, expected '', 'check' or 'radio'"},
      {"[{label: 'ok'}, {label: 'y', sub_menu: [{label: 'z', type: 'other'}]}]",
       "throws Error: invalid type, expected '', 'check' or 'radio'"},
  };
  gui_test::StandInMainFrame stand_in(frame());
  // Without a main frame popup_menu refuses even a good description, so the frame is registered
  // before the cases run.
  services->watch_main_frame(&stand_in, frame());
  // Twice: the second round leaves as many roots as the first (the first
  // may make the interpreter's lazily made helpers).
  size_t roots[2] = {0, 0};
  for (size_t& after : roots) {
    for (const auto& c : cases)
      EXPECT_EQ(run(std::string("Application.popup_menu(") + c.description + ")"), c.message) << c.description;
    // Replaces the last completion value, so that both rounds are counted in the same state.
    run("0");
    after = instance->stack().runtime()->root_count();
  }
  EXPECT_EQ(roots[1], roots[0]) << "no root left behind";
  EXPECT_EQ(ui.timings, 0);
  // An existing menu gets nothing from a faulty description.
  QelWxScriptingPopupHelper helper;
  QelIGCVariant value(instance->stack());
  // The good entry comes first, so the build fails only after it has handled one item; even that
  // one must not reach the existing menu.
  run("([{label: 'a', event: function(){}}, 3])", &value);
  // The test keeps ownership: build_menu hands the same pointer back in out, and the delete at the
  // end also frees the sub-menu added to it.
  auto* existing = new wxMenu;
  existing->Append(wxID_ANY, "kept");
  wxMenu* out = nullptr;
  EXPECT_NE(helper.build_menu(existing, value.object(), instance->stack(), 8634, "&Macros", out), 0);
  instance->stack().clear_exception();
  EXPECT_EQ(out, existing);
  EXPECT_EQ(existing->GetMenuItemCount(), 1u);
  // A good one goes in at the top under the title.
  run("([{label: 'a', event: function(){}}])", &value);
  EXPECT_EQ(helper.build_menu(existing, value.object(), instance->stack(), 8634, "&Macros", out), 0);
  // The new sub-menu and the item kept from before.
  ASSERT_EQ(existing->GetMenuItemCount(), 2u);
  EXPECT_EQ(existing->FindItemByPosition(0)->GetItemLabel(), "&Macros");
  EXPECT_NE(existing->FindItemByPosition(0)->GetSubMenu(), nullptr);
  delete existing;
}

TEST_F(ScriptPopups, FunctionsSurviveCollectionsWhileTheMenuLives) {
  QelInterpretRuntime* runtime = instance->stack().runtime();
  // Taken before the helper holds anything, as the baseline for both later comparisons.
  const size_t roots = runtime->root_count();
  QelWxScriptingPopupHelper helper;
  std::unique_ptr<wxMenu> menu;
  run("var kept_hits = 0");
  ASSERT_EQ(build("[{label: 'k', event: function(){ kept_hits++; }}]", helper, menu), 0);
  EXPECT_TRUE(helper.is_registered());
  EXPECT_EQ(runtime->root_count(), roots + 1);
  // Nothing of the script holds the function now (the next run drops the
  // last completion value); the helper does.
  run("0");
  runtime->collect_garbage();
  // The only function has the first identifier, 8634, so the range ends there and 8635 is already
  // outside. Both calls return 0; only the counter tells them apart.
  EXPECT_EQ(helper.invoke(8634, instance->stack()), 0);
  EXPECT_EQ(run("kept_hits"), "1");
  EXPECT_EQ(helper.invoke(8635, instance->stack()), 0) << "outside the range: nothing";
  EXPECT_EQ(run("kept_hits"), "1");
  helper.reset();
  EXPECT_EQ(runtime->root_count(), roots);
  // A menu dismissed without a choice: the reset collects at once, and the
  // function, held by nothing else, goes (the object count drops without
  // another collection).
  ASSERT_EQ(build("[{label: 'd', event: function(){ kept_hits++; }}]", helper, menu), 0);
  // Drops the completion value and collects before counting. Otherwise older garbage could account
  // for the drop seen after the reset.
  run("0");
  runtime->collect_garbage();
  const size_t managed = runtime->managed_count();
  helper.reset();
  EXPECT_LT(runtime->managed_count(), managed) << "collected at the reset";
}

TEST_F(ScriptPopups, ApplicationPopupMenuChosenWithTheKeyboardAndDismissed) {
  gui_test::StandInMainFrame stand_in(frame());
  // Without a main frame the refusal stays.
  EXPECT_EQ(run("Application.popup_menu([{label: 'A'}])"), "throws Error: popup menus need the main window");
  services->watch_main_frame(&stand_in, frame());
  // Simulated keys go to the active window, so the frame is brought to the front and its events
  // are handled first.
  frame()->Raise();
  gui_test::pump_until_idle();
  const std::string menu =
      "[{label: 'A'}, {label: ' '}, {label: 'B', sub_menu: [{label: 'C', event: function(){ chosen = 'C'; }}]}]";
  run("var chosen = 'nothing'");
  {
    // Down marks A, the second Down passes over the separator to B, Right opens the sub-menu and
    // Return picks C. The keys are set up before the call because the menu runs its own event loop
    // until it closes.
    KeyScript keys({WXK_DOWN, WXK_DOWN, WXK_RIGHT, WXK_RETURN});
    EXPECT_EQ(run("Application.popup_menu(" + menu + ")"), "undefined");
  }
  EXPECT_EQ(run("chosen"), "C");
  EXPECT_EQ(ui.timings, 1) << "start_timing after the menu";
  // Counted after one complete menu, so anything made on first use is already included.
  const size_t roots = instance->stack().runtime()->root_count();
  // Without this the 'C' of the first menu would still be there after the second one is dismissed.
  run("chosen = 'nothing'");
  {
    KeyScript keys({WXK_ESCAPE, WXK_ESCAPE});
    EXPECT_EQ(run("Application.popup_menu(" + menu + ")"), "undefined");
  }
  EXPECT_EQ(run("chosen"), "nothing");
  EXPECT_EQ(instance->stack().runtime()->root_count(), roots);
}
