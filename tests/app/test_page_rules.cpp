// The main window's rules for documents in pages, without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_page_rules.h"
#include "vfs/local/vfs_local_url.h"

namespace {

QelDescStr text(const char* ascii) { return QelDescStr(ascii, -1, QelEncoding::utf8); }
std::string utf8(const QelDescStr& text) { return text.to_wx_string().ToStdString(wxConvUTF8); }

// A negative position is a code for a place, a non-negative one an index. After the selected page
// means selected + 1, and the same sum serves when nothing is selected: with selected = -1, -1 + 1
// = 0 puts the page first even among two others.
TEST(PageRules, InsertPositionsResolveToIndexes) {
  struct Case {
    int32_t position, count, selected, index;
  } cases[] = {
      {-10, 3, 1, 3}, {-7, 3, 1, 3}, {-10, 0, -1, 0},  // after the last page
      {-9, 3, 1, 2},  {-6, 3, 1, 2}, {-6, 3, 2, 3},    // after the selected page
      {-9, 0, -1, 0}, {-6, 2, -1, 0},                  // nothing selected: first
      {0, 3, 1, 0},   {2, 3, 1, 2},  {3, 3, 1, 3},     // an index
      {7, 3, 1, 3},   {-3, 3, 1, 3},                   // out of range: last
  };
  for (const Case& c : cases)
    EXPECT_EQ(qx_resolve_insert_position(c.position, c.count, c.selected), c.index)
        << c.position << " among " << c.count << " with " << c.selected << " selected";
}

TEST(PageRules, SavedComparisonsGoByTheirExtension) {
  struct Case {
    const char* extension;
    int32_t mode;  // by extension
    bool exact;    // what a drop takes for a saved comparison
  } cases[] = {
      {"zphs", 1, true}, {"zpht", 1, true}, {"ZPHS", 1, false}, {"zPhT", 1, false},
      {"txt", 0, false}, {"", 0, false},    {"zph", 0, false},  {"zphsx", 0, false},
  };
  // The two checks differ on case: "ZPHS" opens by extension as mode 1, yet a drop does not take
  // it for a saved comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(qx_decide_open_mode(QX_OPEN_BY_EXTENSION, text(c.extension)), c.mode);
    EXPECT_EQ(qx_is_saved_comparison_extension(text(c.extension), false), c.exact);
    // Given modes stay.
    EXPECT_EQ(qx_decide_open_mode(QX_OPEN_PLAIN_FILE, text(c.extension)), QX_OPEN_PLAIN_FILE);
    EXPECT_EQ(qx_decide_open_mode(QX_OPEN_SAVED_COMPARISON, text(c.extension)), QX_OPEN_SAVED_COMPARISON);
  }
  // The folder has a dot of its own, so the extension must come from the last path component.
  // Without one the result is empty rather than "x/s", and the letters keep their case.
  const QxUrlPtr url = make_local_url(text("/tmp/dir.x/s.ZPHS"), false);
  EXPECT_EQ(utf8(qx_url_extension(url.get())), "ZPHS");
  EXPECT_TRUE(qx_url_extension(make_local_url(text("/tmp/dir.x/s"), false).get()).is_empty());
  EXPECT_TRUE(qx_url_extension(nullptr).is_empty());
}

TEST(PageRules, OnlyTwoOrThreeFilesWithoutASavedComparisonOfferAComparison) {
  using List = std::vector<QelDescStr>;
  EXPECT_TRUE(qx_drop_offers_comparison(List{text("txt"), text("c")}));
  // A file without an extension still counts towards the two or three.
  EXPECT_TRUE(qx_drop_offers_comparison(List{text("txt"), text(""), text("h")}));
  EXPECT_TRUE(qx_drop_offers_comparison(List{text("ZPHS"), text("txt")})) << "exact names only";
  EXPECT_FALSE(qx_drop_offers_comparison(List{text("zphs"), text("txt")}));
  EXPECT_FALSE(qx_drop_offers_comparison(List{text("txt"), text("txt"), text("zpht")}));
  EXPECT_FALSE(qx_drop_offers_comparison(List{text("txt")}));
  EXPECT_FALSE(qx_drop_offers_comparison(List{text("a"), text("b"), text("c"), text("d")}));
  EXPECT_FALSE(qx_drop_offers_comparison(List{}));
}

TEST(PageRules, OpenedComparisonFilesComeFirstOnceEach) {
  QxRecentUrlList list;
  const auto url = [](const char* path) { return make_local_url(text(path), false); };
  const QelDateTime now = QelDateTime::now();
  // The three calls share one date, so the order can come from the calls alone. Remembering a, b,
  // a leaves two entries, with the repeated a moved back to the front instead of listed twice.
  qx_remember_comparison_file(list, url("/t/a.zphs"), now);
  qx_remember_comparison_file(list, url("/t/b.zpht"), now);
  qx_remember_comparison_file(list, url("/t/a.zphs"), now);
  // Asserted, because the lines below dereference the first entry.
  ASSERT_EQ(list.count(), 2);
  QelDescStr first;
  list.first()->url->get_display_string(first);
  EXPECT_EQ(utf8(first), "/t/a.zphs");
  EXPECT_EQ(list.first()->date.value, now.value);
}

}  // namespace
