// The field validators in a dialog: the trimmed length with its message
// box, a disabled field, the file-name filter of the toolkit's own check,
// and a choice without selection.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "gui/app/gui_validators.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

class Validators : public GuiTest {};

TEST_F(Validators, TextLengthDisabledFieldsAndTheFileNameFilter) {
  wxDialog dialog(frame(), wxID_ANY, "Form");
  auto* text = new wxTextCtrl(&dialog, wxID_ANY, "   ");
  text->SetName("name");
  text->SetValidator(TextValidator(0, nullptr, 1, 255));
  auto seen = gui_test::answer_next_dialog(wxID_OK);
  EXPECT_FALSE(dialog.Validate());
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->message, "'name' is invalid");
  EXPECT_EQ(seen->title, "Validation conflict");
  text->ChangeValue("a");
  EXPECT_TRUE(dialog.Validate());
  text->ChangeValue("");
  text->Disable();
  EXPECT_TRUE(dialog.Validate());
  text->Enable();

  text->SetValidator(TextValidator(wxFILTER_EXCLUDE_CHAR_LIST, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
  text->ChangeValue(wxString('x', 400));
  EXPECT_TRUE(dialog.Validate());  // no length check
  const auto* copy = dynamic_cast<TextValidator*>(text->GetValidator());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetCharExcludes(), "/\\:*?\"<>|&");
  // The toolkit's own check refuses a slash (its message box is the
  // desktop's, so the check is asked directly).
  EXPECT_FALSE(copy->IsValid("a/b").empty());
  EXPECT_FALSE(copy->IsValid("a&b").empty());
  EXPECT_TRUE(copy->IsValid("a.b").empty());
}

TEST_F(Validators, ChoiceSelection) {
  wxDialog dialog(frame(), wxID_ANY, "Form");
  wxString items[] = {"one", "two"};
  auto* choice = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, items);
  choice->SetName("role");
  choice->SetValidator(ChoiceValidator(nullptr, false));
  EXPECT_TRUE(dialog.Validate());
  choice->SetValidator(ChoiceValidator(nullptr, true));
  auto seen = gui_test::answer_next_dialog(wxID_OK);
  EXPECT_FALSE(dialog.Validate());
  EXPECT_EQ(seen->message, "you must select a value for 'role'");
  choice->SetSelection(1);
  EXPECT_TRUE(dialog.Validate());
  EXPECT_EQ(wxString(wxClassInfo::FindClass("ChoiceValidator")->GetBaseClassName1()), "wxGenericValidator");
  EXPECT_EQ(wxString(wxClassInfo::FindClass("TextValidator")->GetBaseClassName1()), "wxTextValidator");
}
