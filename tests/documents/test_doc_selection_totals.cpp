// The totals of an item table's selection and the page of the document
// options appended through the window registry.
#include <string>

#include <gtest/gtest.h>

#include "documents/doc_interfaces.h"
#include "documents/doc_selection_totals.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_desc_str.h"

namespace {

TEST(SelectionTotals, SelectedItemsOnly) {
  constexpr uint64_t k4G = uint64_t{1} << 32;
  struct Case {
    const char* what;
    // Filled in the order selected flags, counts, sizes, number of items. In the third case items
    // 0 and 2 are selected, so the sizes give 10 + 5 = 15 and the counts 3 + (-1) = 2.
    SItemSelection table;
    uint64_t size_total;
    int32_t count_total;
  };
  // The large cases are exact sums: (k4G - 1) + (k4G + 7) is 2 * k4G + 6, and INT32_MAX + 2 wraps
  // to INT32_MIN + 1. In the last one only item 0 has a count, so the count total is 1 while all
  // three sizes still add up to 6.
  const Case cases[] = {
      {"no item", {{}, {}, {}, 0}, 0, 0},
      {"nothing selected", {{false, false}, {3, 4}, {10, 20}, 2}, 0, 0},
      {"the selected ones, in order", {{true, false, true}, {3, 100, -1}, {10, 1000, 5}, 3}, 15, 2},
      {"sizes past 2^32 stay exact", {{true, true}, {1, 1}, {k4G - 1, k4G + 7}, 2}, 2 * k4G + 6, 2},
      {"sizes near 2^64", {{true, true}, {0, 0}, {UINT64_MAX - 5, 5}, 2}, UINT64_MAX, 0},
      {"counts wrap in 32 bits", {{true, true}, {INT32_MAX, 2}, {0, 0}, 2}, 0, INT32_MIN + 1},
      {"the number of items bounds the arrays", {{true, true}, {1, 2}, {1, 2}, 1}, 1, 1},
      {"a short array bounds the count", {{true, true, true}, {1}, {1, 2, 3}, 3}, 6, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.table.get_selected_size_total(), c.size_total) << c.what;
    EXPECT_EQ(c.table.get_selected_count_total(), c.count_total) << c.what;
  }
}

class CountedProvider final : public IQxPanelProvider {
 public:
  explicit CountedProvider(std::string text) : name(std::move(text)) {}
  // The count starts at 0, so the first holder brings it to 1 and the object deletes itself when
  // the last one releases it. It is mutable because the interface declares both methods const.
  void add_reference() const override { ++count; }
  void release() const override {
    if (--count == 0) delete this;
  }
  std::string name;
  mutable int count = 0;
};

TEST(SelectionTotals, DocumentOptionsPanelThroughTheRegistry) {
  const QelDescStr key(kQxSharedDocumentWindowsKey);
  QxPanelProviderList providers;
  // Clears the key first, so that the "no GUI" case does not depend on what was registered before
  // this test.
  qx_unregister_document_windows(key);
  EXPECT_FALSE(add_document_options_panel(providers)) << "no GUI: nothing to add";
  EXPECT_EQ(providers.count(), 0u);

  SQxDocumentWindows windows;
  // The provider takes the requested name as its own, which lets the test check what the registry
  // was asked for.
  windows.create_panel_provider = [](const QelDescStr& name) {
    return QelRefPtr<IQxPanelProvider>(new CountedProvider(name.to_wx_string().utf8_string()));
  };
  qx_register_document_windows(key, windows);
  // An entry that is already in the list shows that the panel is appended at the tail and the head
  // stays in place.
  providers.push_back(QelRefPtr<IQxPanelProvider>(new CountedProvider("first")));
  ASSERT_TRUE(add_document_options_panel(providers));
  // The provider outlives the registration that created it, since the list holds its own
  // reference.
  qx_unregister_document_windows(key);
  ASSERT_EQ(providers.count(), 2u);
  const auto* added = static_cast<const CountedProvider*>(providers.tail()->value.get());
  EXPECT_EQ(added->name, "QxDocumentOptionsPanelProvider");
  EXPECT_EQ(added->count, 1) << "the list holds the only reference";
  EXPECT_EQ(static_cast<const CountedProvider*>(providers.head()->value.get())->name, "first");
}

}  // namespace
