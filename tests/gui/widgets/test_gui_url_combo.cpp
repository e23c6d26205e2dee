// The URL combo box: the held URL against the text, the focus texts, the
// recent list, and URLs on the clipboard as other programs see them
// (xclip) and as a second combo takes them back with their settings.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>

#include <string>

#include "foundation/core/qel_error_codes.h"
#include "gui/widgets/gui_url_combo.h"
#include "gui_common/gui_test.h"
#include "gui_widgets_test_util.h"
#include "vfs/vfs_registry.h"

using gui_test::GuiTest;
using widgets_test::desc;

namespace {

QxUrlPtr url_of(const char* text, uint32_t flags = 0) {
  SQxUrlCreation creation;
  creation.flags = flags;
  QxUrlPtr url;
  create_url_from_string(url, desc(text), creation);
  EXPECT_TRUE(url) << text;
  return url;
}

std::string shown_of(const IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text.to_wx_string().utf8_string();
}

class UrlCombos : public GuiTest {
 protected:
  void SetUp() override {
    combo = new VqUrlComboBox(frame(), wxID_ANY, wxString(), wxPoint(10, 10), wxSize(400, -1));
    other = new VqUrlComboBox(frame(), wxID_ANY, wxString(), wxPoint(10, 60), wxSize(400, -1));
    gui_test::pump_until_idle();
  }
  void TearDown() override {
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }
    GuiTest::TearDown();
  }
  void focus(wxWindow* window) {
    frame()->Raise();
    window->SetFocus();
    ASSERT_TRUE(gui_test::pump_until([&] { return window->HasFocus(); }, 2000));
    gui_test::pump_until_idle();
  }
  static void command(wxWindow* window, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
  }
  VqUrlComboBox* combo = nullptr;
  VqUrlComboBox* other = nullptr;
};

}  // namespace

TEST_F(UrlCombos, HeldUrlDisplayTextAndFocus) {
  const QxUrlPtr u = url_of("/tmp/bivane-combo/left.txt");
  combo->SetUrl(u.get(), desc("Left side"));
  EXPECT_EQ(combo->GetValue(), "Left side");
  EXPECT_FALSE(combo->is_modified());
  EXPECT_EQ(combo->GetUrl().get(), u.get()) << "the held object itself";
  focus(combo);
  EXPECT_EQ(combo->GetValue(), "/tmp/bivane-combo/left.txt");
  long from = -1, to = -1;
  combo->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, static_cast<long>(combo->GetValue().length())) << "all selected";
  // Focused, the text differs from the display text: parsed anew, with u
  // as reference.
  const QxUrlPtr parsed = combo->GetUrl();
  ASSERT_TRUE(parsed);
  EXPECT_NE(parsed.get(), u.get());
  EXPECT_EQ(shown_of(parsed.get()), "/tmp/bivane-combo/left.txt");
  focus(other);
  combo->SetUrl(u.get(), desc("Left side"));
  EXPECT_EQ(combo->GetValue(), "Left side");
  // Without a display text the URL's display string is both.
  combo->SetUrl(u.get(), desc(""));
  EXPECT_EQ(combo->GetValue(), "/tmp/bivane-combo/left.txt");
  EXPECT_EQ(combo->display_text().to_wx_string(), combo->GetValue());
}

TEST_F(UrlCombos, TypedTextIsParsedAndErrorsThrown) {
  const QxUrlPtr u = url_of("/tmp/bivane-combo/a.txt");
  combo->SetUrl(u.get(), desc(""));
  // Typing one character and deleting it again still counts as a change.
  combo->SetValue(wxS("/tmp/bivane-combo/a.txtx"));
  combo->SetValue(wxS("/tmp/bivane-combo/a.txt"));
  EXPECT_TRUE(combo->is_modified());
  const QxUrlPtr again = combo->GetUrl();
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), u.get());
  combo->update_url();
  EXPECT_FALSE(combo->is_modified());
  ASSERT_NE(combo->current_url(), nullptr);
  EXPECT_NE(combo->current_url(), u.get());
  EXPECT_EQ(combo->GetUrl().get(), combo->current_url()) << "unchanged since: the held object";
  // An empty, modified control: null.
  combo->SetValue(wxString());
  EXPECT_FALSE(combo->GetUrl());
}

TEST_F(UrlCombos, RecentListFillsTheItemsAndItsFirstUrlIsTaken) {
  QxRecentUrlList recent;
  SQxBivaneRecentUrl older{url_of("/tmp/bivane-combo/old.txt"), SQxBivaneRecentUrl::undefined_date()};
  SQxBivaneRecentUrl newer{url_of("/tmp/bivane-combo/new.txt"), SQxBivaneRecentUrl::undefined_date()};
  recent.add(older, true);
  recent.add(newer, true);
  combo->set_mru(&recent);
  ASSERT_EQ(combo->GetCount(), 2u);
  EXPECT_EQ(combo->GetString(0), "/tmp/bivane-combo/new.txt");
  // Nothing held: the text of the first entry takes its URL object.
  combo->SetValue(wxS("/tmp/bivane-combo/new.txt"));
  EXPECT_EQ(combo->GetUrl().get(), newer.url.get());
  EXPECT_FALSE(combo->is_modified());
  // Choosing an item makes its URL current.
  combo->SetSelection(1);
  wxCommandEvent chosen(wxEVT_COMBOBOX, combo->GetId());
  chosen.SetInt(1);
  chosen.SetEventObject(combo);
  combo->GetEventHandler()->ProcessEvent(chosen);
  EXPECT_EQ(combo->current_url(), recent.begin().node()->next->value.url.get());
}

TEST_F(UrlCombos, CopyOffersTheUrlFormatAndPasteTakesTheUrlWithItsSettings) {
  if (!gui_test::program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
  const QxUrlPtr u = url_of("/tmp/bivane-combo/kept.txt", QxUrlFlag::kReadOnly);
  combo->SetUrl(u.get(), desc(""));
  combo->SelectAll();
  command(combo, wxID_COPY);
  gui_test::Child targets({"xclip", "-o", "-t", "TARGETS", "-selection", "clipboard"}, std::string());
  const gui_test::ChildRun listed = targets.finish(10000);
  ASSERT_TRUE(listed.exited) << listed.err;
  EXPECT_NE(listed.out.find("application/x-quenmoor-url"), std::string::npos) << listed.out;
  // Paste with the whole text selected: that URL, with its flags, current.
  other->SetValue(wxS("/tmp/bivane-combo/replaced.txt"));
  other->SelectAll();
  command(other, wxID_PASTE);
  EXPECT_EQ(other->GetValue(), "/tmp/bivane-combo/kept.txt");
  long from = -1, to = -1;
  other->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, static_cast<long>(other->GetValue().length()));
  const QxUrlPtr pasted = other->GetUrl();
  ASSERT_TRUE(pasted);
  EXPECT_EQ(shown_of(pasted.get()), "/tmp/bivane-combo/kept.txt");
  EXPECT_TRUE(pasted->flags() & QxUrlFlag::kReadOnly) << "the settings came along";
}

TEST_F(UrlCombos, ASelectionNotFromTheStartIsPlainText) {
  if (!gui_test::program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
  const QxUrlPtr u = url_of("/tmp/bivane-combo/plain.txt");
  combo->SetUrl(u.get(), desc(""));
  focus(combo);
  combo->SetSelection(5, 12);
  command(combo, wxID_COPY);
  gui_test::pump_until_idle();
  gui_test::Child targets({"xclip", "-o", "-t", "TARGETS", "-selection", "clipboard"}, std::string());
  const gui_test::ChildRun listed = targets.finish(10000);
  EXPECT_EQ(listed.out.find("application/x-quenmoor-url"), std::string::npos) << listed.out;
  // Cut from 0 takes the URL and leaves the rest.
  combo->SetSelection(0, static_cast<long>(combo->GetValue().length()));
  command(combo, wxID_CUT);
  EXPECT_EQ(combo->GetValue(), "");
  // Creatable by name (not made here: the toolkit's combo box asserts when
  // one never created is destroyed).
  const wxClassInfo* info = wxClassInfo::FindClass("VqUrlComboBox");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->IsDynamic());
  EXPECT_STREQ(info->GetBaseClassName1(), wxS("wxComboBox"));
}

TEST_F(UrlCombos, ACutTheClipboardDidNotTakeKeepsTheText) {
  const QxUrlPtr u = url_of("/tmp/bivane-combo/kept-on-cut.txt");
  combo->SetUrl(u.get(), desc(""));
  combo->SelectAll();
  // The clipboard held open elsewhere: it does not open for the cut (the
  // toolkit's assertion says so on standard error).
  ASSERT_TRUE(wxTheClipboard->Open());
  command(combo, wxID_CUT);
  wxTheClipboard->Close();
  EXPECT_EQ(combo->GetValue(), "/tmp/bivane-combo/kept-on-cut.txt") << "nothing copied, nothing cut";
}
