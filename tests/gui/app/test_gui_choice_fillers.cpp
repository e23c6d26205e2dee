// The application's choice fillers: encodings with their variants, line
// endings in their order, roles kept apart, and the readers of empty
// choices.
#include <gtest/gtest.h>
#include <wx/choice.h>

#include "app/app_common.h"
#include "gui/app/gui_choice_fillers.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {
// The client data slot holds the number itself rather than a pointer to an object, so it is cast
// back through uintptr_t before narrowing to 32 bits.
uint32_t data_of(wxChoice* choice, unsigned i) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(choice->GetClientData(i)));
}
// Counts matches instead of stopping at the first, so a duplicated entry fails a test just as a
// missing one does.
int count_of(wxChoice* choice, uint32_t data) {
  int n = 0;
  for (unsigned i = 0; i < choice->GetCount(); ++i) n += data_of(choice, i) == data;
  return n;
}
}  // namespace

class ChoiceFillers : public GuiTest {
 protected:
  // The frame is the parent and destroys the control, so the tests never delete what they get
  // here. Each call makes a new, empty choice.
  wxChoice* choice() { return new wxChoice(frame(), wxID_ANY); }
};

TEST_F(ChoiceFillers, EncodingsOfferUtf8TwiceAndSingleBytePagesOnce) {
  wxChoice* encodings = choice();
  fill_encoding_choice(encodings, true, 65001, false, wxString(), nullptr, nullptr);
  ASSERT_GT(encodings->GetCount(), 10u);
  EXPECT_EQ(data_of(encodings, 0), kSystemDefaultEncodingEntry);
  EXPECT_TRUE(encodings->GetString(0).StartsWith("System default ("));
  EXPECT_EQ(count_of(encodings, 65001), 1);
  EXPECT_EQ(count_of(encodings, 65001 | kEncodingWithoutSignatureBit), 1);
  EXPECT_EQ(count_of(encodings, 1252), 1);
  EXPECT_EQ(count_of(encodings, 1252 | kEncodingWithoutSignatureBit), 0);
  const int without = encodings->GetSelection();
  ASSERT_NE(without, wxNOT_FOUND);
  EXPECT_TRUE(encodings->GetString(static_cast<unsigned>(without)).EndsWith(" - without signature"));
  // Starts as the opposite of the expected answer, so the check below passes only if the call
  // wrote to it.
  bool signature = true;
  EXPECT_EQ(get_selected_encoding(encodings, signature), 65001u);
  EXPECT_FALSE(signature);
  // 1252 has a single entry, stored without the variant bit, and such an entry reads back with the
  // signature flag true.
  select_encoding_entry(encodings, 1252, true);
  EXPECT_EQ(get_selected_encoding(encodings, signature), 1252u);
  EXPECT_TRUE(signature);
  // The labels after the first are in natural order.
  for (unsigned i = 2; i < encodings->GetCount(); ++i)
    EXPECT_LE(compare_encoding_entries(encodings->GetString(i - 1), data_of(encodings, i - 1),
                                       encodings->GetString(i), data_of(encodings, i)),
              0)
        << i;

  // Without variants, a filter and a label of the caller's.
  wxChoice* filtered = choice();
  // The filter lets two code pages through, which with the leading entry makes three. With
  // variants off, 65001 has only its plain entry, so asking for it without a signature still
  // selects that one and reads back true.
  fill_encoding_choice(
      filtered, false, 65001, false, wxS("Mine"),
      [](uint32_t code_page, bool, void*) { return code_page == 65001 || code_page == 1252; }, nullptr);
  ASSERT_EQ(filtered->GetCount(), 3u);
  EXPECT_EQ(filtered->GetString(0), wxS("Mine"));
  EXPECT_EQ(get_selected_encoding(filtered, signature), 65001u);
  EXPECT_TRUE(signature);
  EXPECT_EQ(get_selected_encoding(choice(), signature), kSystemDefaultEncodingEntry);
}

TEST_F(ChoiceFillers, LineEndingsComeInTheirOrder) {
  wxChoice* endings = choice();
  EXPECT_EQ(get_selected_line_ending(endings), kLineEndingKeepExisting);
  fill_line_ending_choice(endings, true, 3);
  // These are the client data values by row, not row numbers: value 1, for example, sits in row 3.
  const uint32_t order[] = {100, 0, 3, 1, 2};
  ASSERT_EQ(endings->GetCount(), 5u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(data_of(endings, i), order[i]) << i;
  EXPECT_EQ(endings->GetString(0), wxS("Keeping existing"));
  EXPECT_EQ(endings->GetString(1), wxS("System default (LF)"));
  EXPECT_EQ(endings->GetString(3), wxS("Windows/MS-DOS (CR LF)"));
  EXPECT_EQ(get_selected_line_ending(endings), 3u);
  fill_line_ending_choice(endings, false, 2);
  // Four rather than nine: refilling replaces the old entries, and the false flag drops one of the
  // five.
  EXPECT_EQ(endings->GetCount(), 4u);
  EXPECT_EQ(get_selected_line_ending(endings), 2u);
}

TEST_F(ChoiceFillers, RoleChoicesAreKeptApart) {
  // Indexed by role, where nonzero means present: here roles 0 and 1.
  const uint8_t left_and_right[4] = {1, 1, 0, 0};
  wxChoice* first = choice();
  wxChoice* second = choice();
  EXPECT_EQ(get_selected_role(first), kNoRole);
  fill_role_choice(first, left_and_right);
  fill_role_choice(second, left_and_right);
  ASSERT_EQ(first->GetCount(), 2u);
  select_client_data(first, 0);
  select_client_data(second, 0);
  // Both choices stand on role 0. With true the first keeps its role and the second moves to 1.
  make_role_choices_differ(first, second, left_and_right, true);
  EXPECT_EQ(get_selected_role(first), 0);
  EXPECT_EQ(get_selected_role(second), 1);
  // Already different: nothing moves.
  make_role_choices_differ(first, second, left_and_right, false);
  EXPECT_EQ(get_selected_role(first), 0);
  // The second leads; with only one role present nothing can differ.
  select_client_data(first, 1);
  // Both now stand on role 1, and false makes the first give way, back to 0.
  make_role_choices_differ(first, second, left_and_right, false);
  EXPECT_EQ(get_selected_role(first), 0);
  const uint8_t left_only[4] = {1, 0, 0, 0};
  // Both stand on role 0 again. The second still lists role 1, but the array passed next leaves it
  // out, so there is nowhere to move.
  select_client_data(second, 0);
  make_role_choices_differ(first, second, left_only, true);
  EXPECT_EQ(get_selected_role(second), 0);
  wxChoice* all = choice();
  // A null array means no restriction, so all four roles are listed.
  fill_role_choice(all, nullptr);
  EXPECT_EQ(all->GetCount(), 4u);
}
