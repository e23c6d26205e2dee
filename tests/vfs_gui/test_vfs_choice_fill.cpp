// Filling choice controls: list order, sorted without duplicates, clearing,
// the comparator's arguments, the frozen window.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "vfs/gui/vfs_choice_fill.h"

namespace {

// Exercises fill_choice_sorted and as_item_container on real wxWidgets controls parented to a
// Frame, whose destructor releases them with the window. Tests turn label and number pairs into
// entries, fill a control and read it back through contents() as "label=number" strings. For
// sorted fills a Recorder travels as user data, so by_label can note from inside the fill which
// entry is being placed and whether the window is frozen.
struct Frame {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "fill");
  ~Frame() { frame->Destroy(); }
};

// The numbers are only carried as pointer values and never dereferenced, so 1 or 2 will do as
// client data.
QxLabelledEntries entries_of(const std::vector<std::pair<const char*, intptr_t>>& rows) {
  QxLabelledEntries list;
  for (const auto& [label, data] : rows) list.push_back(SQxLabelledEntry{wxString(label), reinterpret_cast<void*>(data)});
  return list;
}

std::vector<std::string> contents(wxItemContainer* box) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < box->GetCount(); ++i)
    out.push_back(box->GetString(i).ToStdString() + "=" +
                  std::to_string(reinterpret_cast<intptr_t>(box->GetClientData(i))));
  return out;
}

// Orders by label, recording each call's first label and whether the
// window was frozen then.
struct Recorder {
  wxWindow* window = nullptr;
  std::vector<std::string> first_labels;
  bool always_frozen = true;
};
int by_label(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void* user_data) {
  auto* recorder = static_cast<Recorder*>(user_data);
  recorder->first_labels.push_back(a.label.ToStdString());
  // One call on an unfrozen window clears the flag for good. The window must be set, as it is used
  // unchecked.
  if (!recorder->window->IsFrozen()) recorder->always_frozen = false;
  return a.label.Cmp(b.label);
}

TEST(FillChoiceSorted, ListOrderWithoutComparatorKeepsEveryEntry) {
  Frame f;
  auto* choice = new wxChoice(f.frame, wxID_ANY);
  choice->Append("old", reinterpret_cast<void*>(9));
  // Without a comparator there is no notion of equal entries, so both "b" rows arrive, after the
  // "old" item kept by clear = false.
  fill_choice_sorted(choice, entries_of({{"b", 1}, {"a", 2}, {"b", 3}}), nullptr, nullptr, false);
  EXPECT_EQ(contents(choice), (std::vector<std::string>{"old=9", "b=1", "a=2", "b=3"}));
  fill_choice_sorted(choice, entries_of({{"c", 4}}), nullptr, nullptr, true);
  EXPECT_EQ(contents(choice), (std::vector<std::string>{"c=4"}));
  EXPECT_FALSE(choice->IsFrozen());
}

TEST(FillChoiceSorted, SortedAscendingDroppingLaterEqualsInEveryKindOfControl) {
  Frame f;
  auto* panel = new wxPanel(f.frame);
  std::vector<wxWindow*> windows{new wxChoice(panel, wxID_ANY), new wxComboBox(panel, wxID_ANY),
                                 new wxListBox(panel, wxID_ANY)};
  for (wxWindow* window : windows) {
    // A new Recorder for each control keeps the calls of one fill apart from the next.
    Recorder recorder{window, {}, true};
    fill_choice_sorted(window, entries_of({{"pear", 1}, {"apple", 2}, {"pear", 3}, {"fig", 4}, {"apple", 5}}),
                       by_label, &recorder, true);
    wxItemContainer* box = as_item_container(window);
    ASSERT_NE(box, nullptr);
    // The first of equal entries stays; the later ones go.
    EXPECT_EQ(contents(box), (std::vector<std::string>{"apple=2", "fig=4", "pear=1"}));
    EXPECT_TRUE(recorder.always_frozen);
    EXPECT_FALSE(window->IsFrozen());
    // The entry being placed comes first: the first entry is placed without
    // a call, then each call's first argument is the entry of its turn.
    ASSERT_FALSE(recorder.first_labels.empty());
    std::vector<std::string> turns;
    // Repeated calls for one entry collapse into one turn, so the check does not depend on how
    // many comparisons a placement takes. "pear" is placed without a call, hence the turns start
    // at "apple".
    for (const std::string& label : recorder.first_labels)
      if (turns.empty() || turns.back() != label) turns.push_back(label);
    EXPECT_EQ(turns, (std::vector<std::string>{"apple", "pear", "fig", "apple"}));
  }
}

TEST(FillChoiceSorted, AppendsAfterWhatIsThereUnlessCleared) {
  Frame f;
  auto* list = new wxListBox(f.frame, wxID_ANY);
  list->Append("zz", reinterpret_cast<void*>(7));
  Recorder recorder{list, {}, true};
  // Only the new entries are sorted among themselves: "zz" stays first although it sorts after "a"
  // and "b".
  fill_choice_sorted(list, entries_of({{"b", 1}, {"a", 2}}), by_label, &recorder, false);
  EXPECT_EQ(contents(list), (std::vector<std::string>{"zz=7", "a=2", "b=1"}));
  fill_choice_sorted(list, QxLabelledEntries(), by_label, &recorder, true);
  EXPECT_EQ(list->GetCount(), 0u);
}

TEST(FillChoiceSorted, OtherWindowsAreLeftAlone) {
  Frame f;
  auto* panel = new wxPanel(f.frame);
  EXPECT_EQ(as_item_container(panel), nullptr);
  EXPECT_EQ(as_item_container(nullptr), nullptr);
  // Even with clearing asked for, a window that holds no items, or a null one, must simply be
  // passed over.
  fill_choice_sorted(panel, entries_of({{"a", 1}}), nullptr, nullptr, true);
  fill_choice_sorted(nullptr, entries_of({{"a", 1}}), nullptr, nullptr, true);
  EXPECT_FALSE(panel->IsFrozen());
}

}  // namespace
