// The document page's rules without a window: resource numbering, layouts
// and display kinds, creation records, the graphs' places and links, the
// splitters' proportions; the browse actions and the source menu as
// command trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_browse_commands.h"
#include "app/app_page_layout.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_registry.h"

namespace {

using namespace QxDocumentKind;

// Checks how a document page is laid out and how its menus are built, without creating a window.
// The layout tests are tables over static functions that map slots, kinds and graph numbers to
// resource numbers, layouts, flags and pane pairs. The menu tests build command trees from a
// record of facts and walk the children, comparing ids, labels, order and state. Those that need
// known plug-ins share two that are registered once for the whole process, because the registry is
// global and command ids are derived from registration indexes.
TEST(PageLayout, SlotsCarryTheirResourceNumbersAndOthersThrow) {
  EXPECT_EQ(QxPageLayout::xrc_number(0), 1);
  EXPECT_EQ(QxPageLayout::xrc_number(1), 2);
  EXPECT_EQ(QxPageLayout::xrc_number(2), 0);
  EXPECT_EQ(QxPageLayout::xrc_number(3), 3);
  // The number put into the name is the resource number, not the slot: slot 2 becomes 0 and slot 0
  // becomes 1.
  EXPECT_EQ(QxPageLayout::pane_name("fnMergeFile%dPane", 2), wxS("fnMergeFile0Pane"));
  EXPECT_EQ(QxPageLayout::pane_name("ID_FILE%d_NAME", 0), wxS("ID_FILE1_NAME"));
  for (const int32_t slot : {-1, 4, 5}) {
    try {
      (void)QxPageLayout::xrc_number(slot);
      // Reached only when the call did not throw; without it, a slot that was wrongly accepted
      // would pass unnoticed.
      ADD_FAILURE() << slot;
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    }
  }
}

TEST(PageLayout, KindsGiveLayoutsFamiliesAncestorAndDisplayKind) {
  // Kinds share layouts in pairs: show and edit use 2, the comparisons 4, the merges 6. kNone and
  // numbers outside the known kinds give 0 rather than an error.
  const struct {
    int32_t kind, layout;
  } layouts[] = {{kNone, 0}, {kShow, 2}, {kEdit, 2}, {kDiff2, 4}, {kDiff3, 4}, {kMerge2, 6}, {kMerge3, 6}, {7, 0}, {-1, 0}};
  for (const auto& c : layouts) EXPECT_EQ(QxPageLayout::layout_code(c.kind), c.layout) << c.kind;
  EXPECT_TRUE(QxPageLayout::same_family(kShow, kEdit));
  // A family is wider than a layout: comparisons and merges belong together although their layout
  // codes are 4 and 6.
  EXPECT_TRUE(QxPageLayout::same_family(kDiff2, kMerge3));
  EXPECT_FALSE(QxPageLayout::same_family(kEdit, kDiff2));
  EXPECT_FALSE(QxPageLayout::same_family(kNone, kDiff2));

  // The rows fit one rule. With keep set, the current state stands whatever the kind and option
  // say. Otherwise the ancestor needs a three-way kind, and then either the current state or the
  // option is enough: kDiff3 with current true and option false still shows it, while kDiff2 with
  // both true does not.
  const struct {
    int32_t kind;
    bool keep, current, option, shown;
  } ancestors[] = {
      {kDiff3, false, false, true, true},  {kMerge3, false, false, true, true}, {kDiff2, false, true, true, false},
      {kDiff3, false, false, false, false}, {kDiff3, false, true, false, true}, {kDiff2, true, true, true, true},
      {kMerge3, true, false, true, false},
  };
  for (const auto& c : ancestors)
    EXPECT_EQ(QxPageLayout::ancestor_shown(c.kind, c.keep, c.current, c.option), c.shown)
        << c.kind << c.keep << c.current << c.option;

  // Showing or hiding the ancestor moves a comparison or a merge between its two-way and three-way
  // kind, so kDiff3 without it displays as kDiff2. Single-document kinds are left alone.
  const struct {
    int32_t kind;
    bool ancestor;
    int32_t shown;
  } displays[] = {{kDiff3, false, kDiff2}, {kDiff2, true, kDiff3}, {kMerge3, false, kMerge2}, {kMerge2, true, kMerge3},
                  {kEdit, true, kEdit},    {kShow, false, kShow}};
  for (const auto& c : displays) EXPECT_EQ(QxPageLayout::display_kind(c.kind, c.ancestor), c.shown) << c.kind;
}

TEST(PageLayout, ViewerCreationRecords) {
  // In a comparison the flags follow the slot: both are set for 0 and 1, only the first for 2,
  // neither for 3, and the kind is 3. Outside a comparison the kind is 5, the second flag stays
  // off and the first repeats read_only.
  const struct {
    bool comparison, read_only;
    int32_t slot;
    bool first, second;
    int32_t made_slot, kind;
  } cases[] = {
      {true, false, 0, true, true, 0, 3},  {true, true, 1, true, true, 1, 3},   {true, false, 2, true, false, 2, 3},
      {true, false, 3, false, false, 3, 3}, {false, true, 0, true, false, 0, 5}, {false, false, 0, false, false, 0, 5},
  };
  for (const auto& c : cases) {
    const SQxViewerCreation made = QxPageLayout::viewer_creation(c.comparison, c.read_only, c.slot, nullptr);
    EXPECT_EQ(made.first_flag, c.first) << c.slot;
    EXPECT_EQ(made.second_flag, c.second) << c.slot;
    EXPECT_EQ(made.slot, c.made_slot);
    EXPECT_EQ(made.kind, c.kind);
  }
}

TEST(PageLayout, GraphsJoinNeighbouringPanesForTwoAndThreePanes) {
  // With two panes, graphs 0 and 1 pair panes 0 and 1 with each other; with three, both pair with
  // pane 2, which lies between them. Graph 3 has a link of its own only with three panes, from 2
  // to 1. With two it would repeat graph 2's link from 0 to 1, so it is expected unregistered.
  const struct {
    int32_t graph;
    bool three;
    QxPageLayout::SGraphLink link;
  } cases[] = {
      {0, false, {1, 0, 1, true}}, {0, true, {1, 0, 2, true}}, {1, false, {1, 1, 0, true}},  {1, true, {1, 1, 2, true}},
      {2, false, {2, 0, 1, true}}, {2, true, {2, 0, 2, true}}, {3, false, {2, 0, 1, false}}, {3, true, {2, 2, 1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.graph) + (c.three ? " three" : " two"));
    const QxPageLayout::SGraphLink link = QxPageLayout::graph_link(c.graph, c.three);
    EXPECT_EQ(link.kind, c.link.kind);
    EXPECT_EQ(link.pane, c.link.pane);
    EXPECT_EQ(link.other_pane, c.link.other_pane);
    EXPECT_EQ(link.registered, c.link.registered);
  }
  // The overviews sit in the side panes, the link graphs after the left
  // pane and after the ancestor.
  EXPECT_EQ(QxPageLayout::kGraphPlaces[0].slot, 0);
  EXPECT_EQ(QxPageLayout::kGraphPlaces[1].slot, 1);
  EXPECT_EQ(QxPageLayout::kGraphPlaces[3].slot, 2);
  EXPECT_FLOAT_EQ(QxPageLayout::output_split_proportion(false, true), 0.5f);
  EXPECT_FLOAT_EQ(QxPageLayout::output_split_proportion(true, true), 0.75f);
  EXPECT_FLOAT_EQ(QxPageLayout::output_split_proportion(true, false), 0.66f);
  EXPECT_FLOAT_EQ(QxPageLayout::panes_split_proportion(true), 0.33f);
  EXPECT_FLOAT_EQ(QxPageLayout::panes_split_proportion(false), 0.5f);
}

// A plug-in that only lists browse actions.
class ListingPlugin : public IQxDCFileSystemPlugin {
 public:
  // Keeps the pointer and not a copy, so the name must outlive the plug-in; the callers here pass
  // string literals.
  explicit ListingPlugin(const char16_t* name) : m_name(name) {}
  bool make_url(const QelDescStr&, const SQxUrlCreation&, int32_t&, QxUrlPtr*, QelScriptableObject*) override {
    return false;
  }
  // The pair asks for files in first and folders in second. The folder entry is appended before
  // the file entry, yet the menus are expected to show the file first, so the order in the tree
  // cannot come from the order of appending. The last number, 0 or 1, matches the offset the
  // entry's command id gets.
  void append_browse_menu_items(const std::pair<bool, bool>& kinds, CQELList<SQxBrowseMenuEntry>& entries) override {
    if (kinds.second) entries.push_back(SQxBrowseMenuEntry{QelDescStr(m_name) + QEL_STR(u" folder"), QEL_STR(u"open-16"), 1});
    if (kinds.first) entries.push_back(SQxBrowseMenuEntry{QelDescStr(m_name) + QEL_STR(u" file"), QEL_STR(u"open-file-16"), 0});
  }
  QxUrlPtr browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&, int32_t&) override {
    return QxUrlPtr();
  }

 private:
  const char16_t* m_name;
};

// Two listing plug-ins at the end of the registry, once for the program:
// their registration indexes.
std::pair<int32_t, int32_t> listing_plugins() {
  // The initialiser of a function-local static runs once, so tests may call this in any order or
  // number. Registering again would add more plug-ins and shift the end of the registry that the
  // index checks rely on.
  static const std::pair<int32_t, int32_t> indexes = [] {
    static ListingPlugin zeta(u"Zeta");
    static ListingPlugin alpha(u"Alpha");
    // The plug-ins are static objects that must not be deleted through their reference count, so
    // each takes a reference that is not given back here.
    zeta.add_reference();
    alpha.add_reference();
    register_file_system_plugin([](QxApp*) { return &zeta; }, [] {});
    // Read straight after the first registration, when that plug-in is the last one. If the
    // registry then holds 6, Zeta has index 5 and Alpha, registered next, has 6.
    const auto first = static_cast<int32_t>(file_system_plugins_by_registration().size()) - 1;
    register_file_system_plugin([](QxApp*) { return &alpha; }, [] {});
    return std::make_pair(first, first + 1);
  }();
  return indexes;
}

// A copy of the node fields the tests compare, with the label as UTF-8 so that it can be checked
// against plain literals.
struct Entry {
  int32_t id;
  std::string label;
  double order;
};

// Collects direct children only, in the tree's own order; entries inside a submenu are not
// visited.
std::vector<Entry> children(const QxCommandNode& node) {
  std::vector<Entry> out;
  for (auto it = node.begin_children(); it != node.end_children(); ++it) {
    const SQxCommand& item = QxCommandNode::of(*it)->item;
    out.push_back({item.id, item.label.to_wx_string().utf8_string(), item.order});
  }
  return out;
}

// Both ends of the range are included and the order is kept. It separates the test plug-ins'
// entries from those of other registered plug-ins.
std::vector<Entry> entries_from(const std::vector<Entry>& all, int32_t from_id, int32_t to_id) {
  std::vector<Entry> out;
  for (const Entry& entry : all)
    if (entry.id >= from_id && entry.id <= to_id) out.push_back(entry);
  return out;
}

TEST(BrowseCommands, ActionsKeepTheRegistryOrderWhateverTheirTexts) {
  const auto [zeta, alpha] = listing_plugins();
  QxCommandNode tree;
  qx_add_browse_commands(tree, 6781, SQxBrowseData{true, true, false}, 1.0);
  // A plug-in owns two ids, base + 2 * index for files and the next one for folders. With Zeta at
  // 5 and Alpha at 6 the range is 6791 to 6794, exactly the four entries expected.
  const std::vector<Entry> ours = entries_from(children(tree), 6781 + 2 * zeta, 6781 + 2 * alpha + 1);
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours[0].label, "Zeta file");
  EXPECT_EQ(ours[0].id, 6781 + 2 * zeta);
  EXPECT_EQ(ours[1].label, "Zeta folder");
  EXPECT_EQ(ours[1].id, 6781 + 2 * zeta + 1);
  // The sort position is the base order plus a tenth of the index, for example 1.5 for Zeta and
  // 1.6 for Alpha. That keeps Zeta ahead although its text sorts after Alpha's.
  EXPECT_DOUBLE_EQ(ours[1].order, 1.0 + zeta / 10.0);
  EXPECT_EQ(ours[2].label, "Alpha file");
  EXPECT_EQ(ours[3].id, 6781 + 2 * alpha + 1);
  EXPECT_DOUBLE_EQ(ours[3].order, 1.0 + alpha / 10.0);
  // Files only: no folder entries.
  QxCommandNode files;
  qx_add_browse_commands(files, 6249, SQxBrowseData{true, false, false}, 0.0);
  // An even offset is a file entry and an odd one a folder entry, so this holds for the other
  // plug-ins' entries too.
  for (const Entry& entry : children(files)) EXPECT_EQ((entry.id - 6249) % 2, 0) << entry.label;
  EXPECT_EQ(qx_plugin_of_registration(alpha) != nullptr, true);
  // Alpha is expected to be the last registration, so the next index has no plug-in; registering
  // another one after it in this program would break the check.
  EXPECT_EQ(qx_plugin_of_registration(alpha + 1), nullptr);
}

TEST(BrowseCommands, SourceMenusOfInputsAndOfTheResult) {
  (void)listing_plugins();
  // Used as the first id for every row, whatever its slot: the id base comes from facts.first, and
  // the slot only shapes the menu's content.
  const int32_t b = 6249 + 532;
  struct Case {
    int32_t slot;
    bool folders, locked;
    // Offsets from b. They are not ascending, because the menu order is independent of the ids.
    std::vector<int32_t> commands;  // the source items, in menu order
    bool paste_enabled;
  } cases[] = {
      {1, false, false, {13, 14, 12, 16, 17, 15}, true},
      {3, false, false, {12, 16, 17}, false},
      {3, true, false, {14, 12, 16, 17}, false},
      {0, true, true, {13, 14, 12, 16, 17, 15}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + (c.folders ? " folders" : " files") + (c.locked ? " locked" : ""));
    QxCommandNode tree;
    SQxSourceMenuFacts facts;
    facts.first = b;
    facts.slot = c.slot;
    facts.folders = c.folders;
    facts.locked = c.locked;
    qx_build_source_menu_tree(tree, facts);
    std::vector<int32_t> items;
    bool separator_before_sources = false;
    for (auto it = tree.begin_children(); it != tree.end_children(); ++it) {
      const SQxCommand& item = QxCommandNode::of(*it)->item;
      // Has to come before the id filter below, which would drop a separator because its id is -1.
      if (item.id == -1 && item.order == 1) separator_before_sources = true;
      if (item.id < b + 10) continue;
      items.push_back(item.id - b);
      if (item.id == b + QxSourceItem::kClose || item.id == b + QxSourceItem::kSelectAsResult) {
        EXPECT_EQ(item.enabled, !c.locked) << item.id - b;
      }
      // Checked only if the menu has this item, so paste_enabled has no effect in a row whose menu
      // lacks it; the list comparison after the loop is what catches a missing or extra item.
      if (item.id == b + QxSourceItem::kFillFromClipboard) {
        EXPECT_EQ(item.enabled, c.paste_enabled);
      }
      if (item.id == b + QxSourceItem::kClose) {
        EXPECT_EQ(item.label.to_wx_string(), c.slot == 3 ? wxS("&Reset location") : wxS("&Close"));
      }
      if (item.id == b + QxSourceItem::kReload) {
        EXPECT_EQ(item.label.to_wx_string(), c.folders ? wxS("Refresh") : wxS("Reload"));
      }
    }
    EXPECT_EQ(items, c.commands);
    EXPECT_TRUE(separator_before_sources);
  }
}

TEST(BrowseCommands, FileTypesGiveTheirSubmenuWithTheAutomaticEntryFirst) {
  const int32_t b = 6249;
  // -1 stands for no explicit choice, which ticks the automatic entry; 1 picks the second type,
  // Java.
  for (const int32_t chosen : {-1, 1}) {
    SCOPED_TRACE(chosen);
    QxCommandNode tree;
    SQxSourceMenuFacts facts;
    facts.first = b;
    facts.file_types = {QEL_STR(u"C++"), QEL_STR(u"Java")};
    facts.chosen_file_type = chosen;
    facts.automatic_type_name = QEL_STR(u"C++");
    qx_build_source_menu_tree(tree, facts);
    const QxCommandNode* submenu = nullptr;
    bool edit = false;
    for (auto it = tree.begin_children(); it != tree.end_children(); ++it) {
      const QxCommandNode* node = QxCommandNode::of(*it);
      if (node->item.id == b + QxSourceItem::kEditFileType) edit = true;
      // The submenu is recognised by having children of its own, not by its id or label.
      if (node->child_count() > 0) submenu = node;
    }
    EXPECT_TRUE(edit);
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(submenu->item.label.to_wx_string(), wxS("Select File Type"));
    std::vector<std::pair<int32_t, bool>> states;
    std::vector<std::string> labels;
    for (auto it = submenu->begin_children(); it != submenu->end_children(); ++it) {
      const SQxCommand& item = QxCommandNode::of(*it)->item;
      states.emplace_back(item.id - b, item.checked);
      labels.push_back(item.label.to_wx_string().utf8_string());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Auto (C++)", "C++", "Java"}));
    // Offset 20 is the automatic entry and the types follow from 21 in list order, so type 1 is 21
    // + 1 = 22. Only one entry is ticked in either run.
    EXPECT_EQ(states, (std::vector<std::pair<int32_t, bool>>{{20, chosen < 0}, {21, false}, {22, chosen == 1}}));
  }
  // Folder sources have no file types.
  QxCommandNode tree;
  SQxSourceMenuFacts facts;
  // A file type is supplied as well, so its edit item can be absent only because the source is a
  // folder.
  facts.folders = true;
  facts.file_types = {QEL_STR(u"C++")};
  qx_build_source_menu_tree(tree, facts);
  for (auto it = tree.begin_children(); it != tree.end_children(); ++it)
    EXPECT_NE(QxCommandNode::of(*it)->item.id, 6249 + QxSourceItem::kEditFileType);
}

}  // namespace
