#pragma once
// The tree the tree-list tests share: root - a (a1, a2) - b (b1), and c
// when asked for; every item's text in column n (n > 0) is its main text
// and "-n".
#include <vector>

#include "gui/widgets/gui_tree_list.h"

namespace widgets_test {

struct SampleTree {
  wxTreeItemId root, a, a1, a2, b, b1, c;

  void fill(VqTreeListCtrl* tree, bool with_c) {
    root = tree->AddRoot("root");
    a = tree->AppendItem(root, "a");
    a1 = tree->AppendItem(a, "a1");
    a2 = tree->AppendItem(a, "a2");
    b = tree->AppendItem(root, "b");
    b1 = tree->AppendItem(b, "b1");
    if (with_c) c = tree->AppendItem(root, "c");
    for (const wxTreeItemId& item : items())
      for (int column = 1; column < tree->GetColumnCount(); ++column)
        tree->SetItemText(item, column, tree->GetItemText(item) + wxString::Format("-%d", column));
  }
  std::vector<wxTreeItemId> items() const {
    std::vector<wxTreeItemId> all{root, a, a1, a2, b, b1};
    if (c.IsOk()) all.push_back(c);
    return all;
  }
};

}  // namespace widgets_test
