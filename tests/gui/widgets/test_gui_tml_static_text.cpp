// The TML label on a window: plain text and markup modes, the plain child's
// place, transparency judged by a probe, and labels the renderer refuses.
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/panel.h>

#include "gui/widgets/gui_tml_static_text.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {

// Counts the debug lines logged while it is the log target.
class DebugLines : public wxLog {
 public:
  DebugLines() : m_old(wxLog::SetActiveTarget(this)) {
    m_level = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Debug);
  }
  ~DebugLines() override {
    wxLog::SetActiveTarget(m_old);
    wxLog::SetLogLevel(m_level);
  }
  int count = 0;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& /*message*/, const wxLogRecordInfo& /*info*/) override {
    if (level == wxLOG_Debug) ++count;
  }

 private:
  wxLog* m_old;
  wxLogLevel m_level;
};

}  // namespace

class TmlStaticText : public GuiTest {};

TEST_F(TmlStaticText, IsCreatableByNameAndNeverTakesTheFocus) {
  wxObject* made = wxCreateDynamicObject("VqTMLStaticText");
  ASSERT_NE(dynamic_cast<VqTMLStaticText*>(made), nullptr);
  EXPECT_FALSE(static_cast<VqTMLStaticText*>(made)->AcceptsFocus());
  delete made;
}

TEST_F(TmlStaticText, PlainTextChildSitsCentredAndMarkupHidesIt) {
  // A frame's only child fills it: the label stands on a panel.
  auto* panel = new wxPanel(frame(), wxID_ANY);
  auto* label = new VqTMLStaticText(panel, wxID_ANY, wxS("<b>bold</b> text"), wxPoint(10, 10), wxSize(200, 20),
                                    wxALIGN_CENTRE_VERTICAL);
  EXPECT_EQ(label->GetLabelText(), wxS("bold text"));
  label->SetPlainText(wxS("plain <b> shown as it is"));
  wxStaticText* child = label->GetPlainTextControl();
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->IsShown());
  EXPECT_EQ(label->GetLabelText(), wxS("plain <b> shown as it is"));
  EXPECT_EQ(label->GetBestSize(), child->GetBestSize());
  // The child sits (20 - its height) / 2 down, whatever the font makes of
  // it: a 14-pixel text 3 down.
  for (int points = 6; points <= 10; ++points) {
    wxFont font = panel->GetFont();
    font.SetPointSize(points);
    label->SetFont(font);
    label->SetPlainText(wxString::Format("at %d points", points));
    const int needed = child->GetBestSize().y;
    EXPECT_EQ(child->GetPosition().y, (20 - needed) / 2) << points << " points need " << needed;
    if (needed == 14) {
      EXPECT_EQ(child->GetPosition().y, 3);
    }
  }

  label->SetLabel(wxS("<i>markup</i> again"));
  EXPECT_FALSE(child->IsShown());
  EXPECT_EQ(label->GetPlainTextControl(), child);
  EXPECT_EQ(label->GetLabelText(), wxS("markup again"));
  // A second plain text shows the same child again.
  label->SetPlainText(wxS("again"));
  EXPECT_EQ(label->GetPlainTextControl(), child);
  EXPECT_TRUE(child->IsShown());
}

TEST_F(TmlStaticText, TransparentLabelsLetTheParentsBackgroundShow) {
  auto* panel = new wxPanel(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 100));
  panel->SetBackgroundColour(wxColour(0, 160, 0));
  auto* clear = new VqTMLStaticText(panel, wxID_ANY, wxS("x"), wxPoint(10, 10), wxSize(150, 30),
                                    VqTMLStaticText::kTMLTransparent);
  auto* opaque = new VqTMLStaticText(panel, wxID_ANY, wxS("x"), wxPoint(200, 10), wxSize(150, 30));
  opaque->SetBackgroundColour(*wxWHITE);
  EXPECT_TRUE(clear->IsTransparentBackground());
  EXPECT_FALSE(opaque->IsTransparentBackground());
  const wxImage image = gui_test::capture(panel);
  gui_test::save_screenshot(panel, "labels");
  EXPECT_PIXEL(image, 140, 30, wxColour(0, 160, 0));
  EXPECT_PIXEL(image, 330, 30, *wxWHITE);
}

TEST_F(TmlStaticText, ALabelTheRendererRefusesPaintsNothingAndLogsOnce) {
  DebugLines lines;
  // Without a size of its own, the best size is the control's.
  auto* unsized = new VqTMLStaticText(frame(), wxID_ANY, wxS("<s f=#f00>cut"), wxPoint(200, 200));
  EXPECT_EQ(unsized->GetBestSize(), wxSize(0, 0));
  EXPECT_EQ(lines.count, 1);
  auto* label = new VqTMLStaticText(frame(), wxID_ANY, wxS("<s f=#f00>cut"), wxPoint(10, 10), wxSize(150, 30));
  label->SetBackgroundColour(*wxWHITE);
  const wxImage image = gui_test::capture(label);
  for (int x = 0; x < 150; x += 3)
    for (int y = 0; y < 30; y += 3) ASSERT_TRUE(gui_test::pixel_is(image, x, y, *wxWHITE, 0));
  // Repaints say nothing new.
  (void)gui_test::capture(label);
  EXPECT_EQ(lines.count, 2);
  label->SetLabel(wxS("</b>"));
  (void)gui_test::capture(label);
  EXPECT_EQ(lines.count, 3);
}

TEST_F(TmlStaticText, ANewFontChangesTheBestSizeAndDropsTheVariants) {
  auto* label = new VqTMLStaticText(frame(), wxID_ANY, wxS("<b>bold</b> and plain"));
  const wxSize before = label->GetBestSize();
  EXPECT_TRUE(label->GetRenderer().GetCachedFont(true, false, false).IsOk());
  wxFont bigger = label->GetFont();
  bigger.SetPointSize(bigger.GetPointSize() * 2);
  ASSERT_TRUE(label->SetFont(bigger));
  EXPECT_FALSE(label->GetRenderer().GetCachedFont(true, false, false).IsOk());
  EXPECT_GT(label->GetBestSize().x, before.x);
  EXPECT_GT(label->GetBestSize().y, before.y);
}
