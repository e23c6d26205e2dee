// Status bars with controls in their fields: splicing, auto-sized fields,
// TML labels and animations in fields.
#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <cstdio>
#include <string>

#include "gui/widgets/gui_status_bar.h"
#include "gui/widgets/gui_tml_static_text.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

// Checks VqStatusBar, whose fields can hold child windows as well as text. Each test makes a bar
// with numbered texts, changes its fields by splicing, auto-sizing or setting contents, and reads
// back counts, widths, texts and controls. A control put into a field shares that field's fate: it
// moves when the field shifts and is destroyed when the field is removed or its content changes to
// another kind. Weak references show the destruction by turning null.
class StatusBars : public GuiTest {
 protected:
  // The bar becomes the frame's status bar. The texts "old 0", "old 1" and so on differ, so a test
  // can tell after a splice which old field stands where.
  VqStatusBar* bar(int fields) {
    auto* made = new VqStatusBar(frame());
    frame()->SetStatusBar(made);
    made->SetFieldsCount(fields);
    for (int i = 0; i < fields; ++i) made->SetStatusText(wxString::Format("old %d", i), i);
    return made;
  }
};

TEST_F(StatusBars, SplicingKeepsTheHeadAndTheShiftedTail) {
  VqStatusBar* status = bar(5);
  // Different widths make a shifted field recognisable: 80 belongs to the field holding the
  // control. A negative width, as in the last field, is a share of the remaining space.
  const int widths[] = {50, 60, 70, 80, -1};
  status->SetStatusWidths(5, widths);
  auto* control = new wxStaticText(status, wxID_ANY, wxS("control"));
  status->SetFieldControl(control, 3);
  auto* removed = new wxStaticText(status, wxID_ANY, wxS("removed"));
  status->SetFieldControl(removed, 1);
  // Turns null when the window is destroyed, where a plain pointer would dangle.
  wxWeakRef<wxWindow> removed_ref(removed);
  status->SetStatusFieldAutoSized(true, 4);

  // The range is half open: fields 1 and 2 go, two empty ones come in, and 5 - 2 + 2 leaves five.
  // Field 3 therefore keeps its index, its width and its control.
  status->SpliceFields(1, 3, 2);
  ASSERT_EQ(status->GetFieldsCount(), 5);
  EXPECT_EQ(status->GetStatusText(0), wxS("old 0"));
  EXPECT_EQ(status->GetStatusText(1), wxS(""));
  EXPECT_EQ(status->GetStatusText(2), wxS(""));
  EXPECT_EQ(status->GetStatusText(3), wxS("old 3"));
  // GetFieldText reads the control in the field, while GetStatusText still gives the field's own
  // text.
  EXPECT_EQ(status->GetFieldText(3), wxS("control"));
  EXPECT_EQ(status->GetStatusText(4), wxS("old 4"));
  EXPECT_EQ(status->GetFieldControl(3), control);
  EXPECT_EQ(status->GetFieldControl(1), nullptr);
  EXPECT_FALSE(removed_ref) << "the control of a removed field goes";
  EXPECT_EQ(status->GetStatusWidth(0), 50);
  // Inserted fields start with the variable width -1, not the 60 of the field that stood here.
  EXPECT_EQ(status->GetStatusWidth(1), -1);
  EXPECT_EQ(status->GetStatusWidth(3), 80);
  EXPECT_TRUE(status->IsStatusFieldAutoSized(4));
  // The control follows its field.
  wxRect rect;
  ASSERT_TRUE(status->GetFieldRect(3, rect));
  EXPECT_EQ(control->GetRect(), rect);

  // Replacing three fields by one and an invalid range.
  status->SpliceFields(0, 3, 1);
  // 5 - 3 + 1 = 3 fields. The control moves from index 3 to 3 - 3 + 1 = 1.
  EXPECT_EQ(status->GetFieldsCount(), 3);
  EXPECT_EQ(status->GetFieldControl(1), control);
  status->SpliceFields(0, 3, 1);  // the end must be below the count
  // A start behind the end is refused as well, so the count stays at 3.
  status->SpliceFields(2, 1, 1);
  EXPECT_EQ(status->GetFieldsCount(), 3);
  // Out of range: nothing.
  status->SetFieldControl(new wxStaticText(status, wxID_ANY, wxS("x")), 7);
  EXPECT_EQ(status->GetFieldControl(7), nullptr);
  status->SetFieldStatusText(wxS("x"), -1);
  // No fields at all is refused: the fields and their controls stay.
  status->SetFieldsCount(0);
  EXPECT_EQ(status->GetFieldsCount(), 3);
  EXPECT_EQ(status->GetFieldControl(1), control);
  // Fewer fields: the controls of those that go go with them.
  wxWeakRef<wxWindow> control_ref(control);
  // Only field 0 is left, so the control in field 1 is destroyed with its field.
  status->SetFieldsCount(1);
  EXPECT_FALSE(control_ref);
  EXPECT_EQ(status->GetFieldControl(0), nullptr);
}

TEST_F(StatusBars, SplicingABarOfEqualWidthsKeepsEveryFieldVisible) {
  VqStatusBar* status = bar(5);
  // Has the frame lay out the bar, so that the field rectangles have real widths to compare.
  frame()->SendSizeEvent();
  status->SpliceFields(1, 3, 2, nullptr, nullptr, nullptr);
  ASSERT_EQ(status->GetFieldsCount(), 5);
  wxRect first;
  ASSERT_TRUE(status->GetFieldRect(0, first));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status->GetStatusWidth(i), -1) << "field " << i;
    wxRect rect;
    ASSERT_TRUE(status->GetFieldRect(i, rect));
    // The width of the bar need not divide evenly by five, hence the tolerance of 2 pixels. A
    // field squeezed to nothing would still fail.
    EXPECT_NEAR(rect.width, first.width, 2) << "field " << i;
  }
  EXPECT_EQ(status->GetStatusText(4), wxS("old 4"));
}

TEST_F(StatusBars, AutoSizedFieldsAreTheirContentPlusTen) {
  VqStatusBar* status = bar(3);
  status->SetStatusText(wxS("a rather long status text"), 1);
  status->SetStatusFieldAutoSized(true, 1);
  wxClientDC dc(status);
  // The expected width has to be measured in the bar's own font, or the extents would not match.
  dc.SetFont(status->GetFont());
  EXPECT_EQ(status->GetStatusWidth(1), dc.GetTextExtent(wxS("a rather long status text")).x + 10);
  EXPECT_EQ(status->GetStatusWidth(0), -1);

  status->SetFieldText(wxS("<b>bold</b> label"), 2);
  status->SetStatusFieldAutoSized(true, 2);
  // With a control in the field its best size counts, not the extent of the field's text.
  EXPECT_EQ(status->GetStatusWidth(2), status->GetFieldControl(2)->GetBestSize().x + 10);
}

TEST_F(StatusBars, FieldsHoldTmlLabelsAndAnimations) {
  VqStatusBar* status = bar(3);
  status->SetFieldText(wxS("<b>3</b> differences"), 1);
  wxWindow* first = status->GetFieldControl(1);
  ASSERT_NE(dynamic_cast<VqTMLStaticText*>(first), nullptr);
  EXPECT_TRUE(first->GetWindowStyleFlag() & wxALIGN_CENTRE_HORIZONTAL);
  status->SetFieldText(wxS("<i>4</i> differences"), 1);
  // A second label text goes into the window already there instead of making a new one.
  EXPECT_EQ(status->GetFieldControl(1), first);
  EXPECT_EQ(status->GetFieldText(1), wxS("4 differences"));
  status->SetFieldStatusText(wxS("plain <text>"), 1);
  EXPECT_EQ(status->GetFieldControl(1), first);
  // Plain status text is not parsed as markup: the angle brackets come back unchanged, whereas the
  // tags set above were dropped from the text.
  EXPECT_EQ(status->GetFieldText(1), wxS("plain <text>"));
  // Without a control the field's own status text is returned.
  EXPECT_EQ(status->GetFieldText(0), wxS("old 0"));

  // A one-frame GIF played in field 2, then replaced by a label.
  const std::string gif = std::string(getenv("TEST_TMPDIR")) + "/busy.gif";
  {
    // One red pixel.
    const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                   0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00,
                                   0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                   0x44, 0x01, 0x00, 0x3B};
    FILE* file = fopen(gif.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(bytes, 1, sizeof bytes, file), sizeof bytes);
    fclose(file);
  }
  status->SetFieldAnimation(wxString::FromUTF8(gif), 2);
  auto* player = dynamic_cast<wxAnimationCtrl*>(status->GetFieldControl(2));
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->GetAnimation().IsOk());
  wxWeakRef<wxWindow> player_ref(player);
  // Text cannot go into an animation control, so the player is destroyed and a label takes its
  // place, unlike the change from label to label above.
  status->SetFieldStatusText(wxS("done"), 2);
  EXPECT_FALSE(player_ref);
  EXPECT_NE(dynamic_cast<VqTMLStaticText*>(status->GetFieldControl(2)), nullptr);
  EXPECT_EQ(status->GetFieldText(2), wxS("done"));
}
