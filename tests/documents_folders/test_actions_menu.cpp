// Actions menus: order, separators, sub-menus, combining.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "documents/doc_actions_menu.h"

namespace {

QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }
std::string str(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// Without a text for several objects the label gets an "s": "Open" becomes "Opens". The expected
// strings thus show which of the two texts a menu used.
SQxCommand command(int32_t id, double order, const std::string& label, const std::string& several = "") {
  SQxCommand c(id, order);
  c.label = text(label);
  c.label_several = text(several.empty() ? label + "s" : several);
  return c;
}

// Sub-menu commands in these tests have id -1 as well, but they carry a label.
SQxCommand separator(double order) { return SQxCommand(-1, order); }

// The entries as "id:text" (separators "-", sub-menus "id:text[...]").
std::string describe(const SQxMenu& menu) {
  std::string out;
  for (const SQxMenuEntry& entry : menu.entries) {
    if (!out.empty()) out += " ";
    if (entry.kind == SQxMenuEntry::Kind::separator) {
      out += "-";
      continue;
    }
    out += std::to_string(entry.id) + ":" + str(entry.text);
    // The check mark comes before the disabled mark, so a checked, disabled entry reads
    // "30:Check[x](off)".
    if (entry.kind == SQxMenuEntry::Kind::check) out += entry.checked ? "[x]" : "[ ]";
    if (!entry.enabled) out += "(off)";
    // A sub-menu is written by the same function, so nested levels show up as nested brackets.
    if (entry.submenu) out += "[" + describe(*entry.submenu) + "]";
  }
  return out;
}

}  // namespace

TEST(ActionsMenu, EmptyTreeGivesTheOneEntry) {
  QxCommandNode empty;
  // Both modes give an entry of the normal kind rather than an empty menu; only the wording
  // differs.
  for (bool several : {false, true}) {
    const auto menu = build_actions_menu(empty, several);
    ASSERT_EQ(menu->entries.size(), 1u);
    EXPECT_EQ(menu->entries[0].id, -1);
    EXPECT_EQ(menu->entries[0].kind, SQxMenuEntry::Kind::normal);
    EXPECT_TRUE(menu->entries[0].help.is_empty());
    EXPECT_EQ(str(menu->entries[0].text), several ? "No common action available" : "No action available");
  }
}

// The commands at order 3 are added in an order that differs from the expected one, so the result
// shows the sorting and not the insertion.
TEST(ActionsMenu, OrderSeparatorsSubMenusAndKinds) {
  QxCommandNode tree;
  EXPECT_TRUE(qx_add_command(tree, separator(1)));
  EXPECT_TRUE(qx_add_command(tree, separator(2)));
  EXPECT_TRUE(qx_add_command(tree, command(20, 3, "beta")));
  EXPECT_TRUE(qx_add_command(tree, command(21, 3, "Alpha")));   // same order: by label, case folded
  EXPECT_TRUE(qx_add_command(tree, command(11, 3, "alpha")));   // equal labels: by id
  EXPECT_FALSE(qx_add_command(tree, command(11, 3, "ALPHA")));  // equal in all three: one entry
  EXPECT_TRUE(qx_add_command(tree, separator(4)));
  SQxCommand check = command(30, 5, "Check");
  check.check_item = true;
  check.checked = true;
  check.enabled = false;
  EXPECT_TRUE(qx_add_command(tree, check));
  // The returned node takes the commands of the sub-menu. For a refused duplicate, as above, the
  // result tests false.
  QxCommandNode* sub = qx_add_command(tree, command(-1, 6, "More"));
  ASSERT_TRUE(sub);
  EXPECT_TRUE(qx_add_command(*sub, command(40, 1, "Inner")));
  EXPECT_TRUE(qx_add_command(tree, separator(7)));
  EXPECT_TRUE(qx_add_command(tree, separator(8)));

  SQxMenu one;
  build_actions_menu(tree, false, one);
  // At order 3 both spellings of alpha compare equal, so id 11 precedes 21, and beta follows. The
  // separators at 1 and 2 fold into the leading one, those at 7 and 8 into the trailing one.
  EXPECT_EQ(describe(one), "- 11:alpha 21:Alpha 20:beta - 30:Check[x](off) -1:More[40:Inner] -");
  SQxMenu several;
  build_actions_menu(tree, true, several);
  // The choice of text reaches into sub-menus too: "Inner" becomes "Inners".
  EXPECT_EQ(describe(several), "- 11:alphas 21:Alphas 20:betas - 30:Checks[x](off) -1:Mores[40:Inners] -");
}

TEST(ActionsMenu, SeparatorsInARowFoldIntoOne) {
  QxCommandNode tree;
  for (double order : {1.0, 2.0}) qx_add_command(tree, separator(order));
  qx_add_command(tree, command(5, 3, "Copy"));
  qx_add_command(tree, separator(4));
  SQxMenu menu;
  append_commands(menu, tree, false);
  // Folding does not strip the ends: the leading and the trailing separator both stay.
  EXPECT_EQ(describe(menu), "- 5:Copy -");
}

TEST(ActionsMenu, ThreeObjectsShowOnlyTheirCommonCommands) {
  // Each object's commands; "Open" and "Copy" are common, the separators
  // between them fold once the others are gone.
  const auto tree_of = [](const std::vector<SQxCommand>& commands) {
    auto tree = std::make_unique<QxCommandNode>();
    for (const SQxCommand& c : commands) qx_add_command(*tree, c);
    return tree;
  };
  const auto first = tree_of({command(1, 1, "Open"), separator(2), command(7, 3, "Rename"), separator(4),
                              command(2, 10, "Copy"), command(9, 11, "Delete")});
  // The same commands arrive in another sequence here. Their order values place them, so this must
  // not affect the result.
  const auto second = tree_of({command(2, 10, "Copy"), separator(2), command(1, 1, "Open"), separator(4),
                               command(9, 11, "Delete")});
  const auto third = tree_of({command(1, 1, "Open"), separator(2), command(7, 3, "Rename"), separator(4),
                              command(2, 10, "Copy")});
  QxCommandCombiner common(QxCommandCombiner::Mode::intersection);
  for (const auto* tree : {first.get(), second.get(), third.get()}) common.add(*tree);
  // Rename is missing from the second tree and Delete from the third. That leaves Open, the
  // separators at 2 and 4 and Copy, and the two separators become one.
  EXPECT_EQ(describe(*build_actions_menu(common.tree(), true)), "1:Opens - 2:Copys");

  QxCommandCombiner any(QxCommandCombiner::Mode::union_of);
  for (const auto* tree : {first.get(), second.get(), third.get()}) any.add(*tree);
  // The union holds a command once however many trees offer it, and Rename keeps the separators at
  // 2 and 4 apart.
  EXPECT_EQ(describe(*build_actions_menu(any.tree(), false)), "1:Open - 7:Rename - 2:Copy 9:Delete");
}


TEST(ActionsMenu, IntersectionKeepsSeparatorsWhenOneWithTheSameKeyGoes) {
  // Separators share one key (id -1, no label): the sub-menu that only the
  // first object offers takes its own separator away, not the other ones.
  QxCommandNode first;
  qx_add_command(first, command(1, 1, "Open"));
  qx_add_command(first, separator(2));
  QxCommandNode* more = qx_add_command(first, command(-1, 3, "More"));
  ASSERT_TRUE(more);
  // This separator sits inside "More", whereas the ones at orders 2 and 5 belong to the top level
  // and are in both trees.
  qx_add_command(*more, separator(1));
  qx_add_command(*more, command(5, 2, "Inner"));
  qx_add_command(first, command(2, 4, "Copy"));
  qx_add_command(first, separator(5));
  qx_add_command(first, command(9, 6, "Delete"));
  QxCommandNode others;
  for (const SQxCommand& c : {command(1, 1, "Open"), separator(2), command(2, 4, "Copy"), separator(5),
                              command(9, 6, "Delete")})
    qx_add_command(others, c);

  QxCommandCombiner common(QxCommandCombiner::Mode::intersection);
  common.add(first);
  common.add(others);
  // "More" goes with all it holds. The separators at 2 and 5 must survive, or Open, Copy and
  // Delete would run together.
  EXPECT_EQ(describe(*build_actions_menu(common.tree(), true)), "1:Opens - 2:Copys - 9:Deletes");
  common.add(others);  // the counts of the kept separators live on
  EXPECT_EQ(describe(*build_actions_menu(common.tree(), true)), "1:Opens - 2:Copys - 9:Deletes");
}
