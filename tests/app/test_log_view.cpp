// What the log window shows: the level filter (stored but hidden entries,
// brought back), the message column's cut and blanks, the count and time
// columns, images and red rows, the selection a refresh moves, the copy
// text and the message column's least width.
#include <gtest/gtest.h>

#include "app/app_log_view.h"

namespace {

VqUILog::SLogEntry entry(int32_t level, const wxString& message, int32_t count = 1, const wxString& context = "") {
  VqUILog::SLogEntry e;
  e.level = level;
  e.count = count;
  e.time = wxDateTime(18, wxDateTime::Dec, 2026, 9, 5, 7);
  e.last_time = e.time;
  e.message = message;
  e.context = context;
  return e;
}

}  // namespace

TEST(LogView, FilterHidesAndBringsBackStoredEntries) {
  QxLogView view;
  view.add_entry(entry(5, "information"));
  view.add_entry(entry(2, "warning"));
  EXPECT_TRUE(view.has_errors_or_warnings());
  EXPECT_TRUE(view.set_filter(QxLogFilter::warnings_and_errors()));
  ASSERT_EQ(view.row_count(), 1u);
  EXPECT_EQ(view.row(0).message, "warning");
  view.add_entry(entry(1, "error"));
  view.add_entry(entry(6, "debug"));
  EXPECT_EQ(view.row_count(), 2u);
  EXPECT_EQ(view.entry_count(), 4u);
  EXPECT_FALSE(view.set_filter(QxLogFilter::warnings_and_errors()));  // the same: nothing rebuilt
  EXPECT_TRUE(view.set_filter(QxLogFilter::all()));
  EXPECT_EQ(view.row_count(), 4u);
  EXPECT_EQ(view.row(0).message, "information");
  view.clear();
  EXPECT_EQ(view.row_count(), 0u);
  EXPECT_FALSE(view.has_errors_or_warnings());
}

TEST(LogView, Cells) {
  QxLogView view;
  wxString long_text(wxString('a', 998) + "\r\nbb" + wxString('c', 500));
  view.add_entry(entry(3, long_text));
  view.add_entry(entry(0, "one\ntwo\r\nthree", 3, "ctx"));
  view.add_entry(entry(2, "w"));
  const wxString cut = view.item_text(0, 3);
  EXPECT_EQ(cut.length(), 999u);  // 1000 characters, "\r\n" then one blank
  EXPECT_EQ(cut.Right(2), "a ");  // cut first: the text after the line break is gone
  EXPECT_EQ(view.item_text(1, 3), "ctx: one two three");
  EXPECT_EQ(view.item_text(0, 2), "");
  EXPECT_EQ(view.item_text(1, 2), "3");
  EXPECT_EQ(view.item_text(1, 1), "09:05:07");
  EXPECT_EQ(view.item_text(1, 0), "");
  EXPECT_EQ(view.item_image(0), QxLogView::kImageInformation);
  EXPECT_EQ(view.item_image(1), QxLogView::kImageError);
  EXPECT_EQ(view.item_image(2), QxLogView::kImageWarning);
  EXPECT_FALSE(view.item_is_red(0));
  EXPECT_TRUE(view.item_is_red(1));
  EXPECT_EQ(view.get_text(), VqUILog::format_entry(view.row(0)) + VqUILog::format_entry(view.row(1)) +
                                 VqUILog::format_entry(view.row(2)));
}

TEST(LogView, SelectionFollowsOnlyFromTheEnd) {
  QxLogView view;
  EXPECT_EQ(view.row_to_select(-1), -1);
  for (int i = 0; i < 5; ++i) view.add_entry(entry(5, "m"));
  EXPECT_EQ(view.row_to_select(-1), 4);
  EXPECT_EQ(view.row_to_select(3), 4);
  EXPECT_EQ(view.row_to_select(1), -1);
  EXPECT_EQ(view.row_to_select(4), -1);
  EXPECT_EQ(QxLogView::message_column_width(800, 150, 15), 635);
  EXPECT_EQ(QxLogView::message_column_width(100, 150, 15), 100);
}

TEST(LogView, EntriesComeBackAsAddedFromTheirCompactForm) {
  QxLogView view;
  const wxString texts[] = {
      "",
      wxString::FromUTF8("caf\xc3\xa9 \xe2\x82\xac"),
      wxString(wxUniChar(0x1F600)),
      wxString(static_cast<wchar_t>(0xD800)),  // a lone surrogate is kept as it is
      wxString(static_cast<wchar_t>(0x10FFFF)),
      wxString('x', 70000),  // longer than a text block
      "after the long one",
  };
  for (const wxString& text : texts) view.add_entry(entry(3, text, 2, text.length() < 10 ? text : wxString("c")));
  VqUILog::SLogEntry undated = entry(4, "no time");
  undated.time = wxDateTime();
  undated.last_time = wxDateTime();
  view.add_entry(undated);
  ASSERT_EQ(view.row_count(), std::size(texts) + 1);
  for (size_t i = 0; i < std::size(texts); ++i) {
    const VqUILog::SLogEntry back = view.row(static_cast<uint32_t>(i));
    EXPECT_EQ(back.message, texts[i]) << i;
    EXPECT_EQ(back.context, texts[i].length() < 10 ? texts[i] : wxString("c")) << i;
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.level, 3);
    EXPECT_EQ(back.time, entry(3, "").time);
  }
  EXPECT_EQ(view.item_text(5, 3).length(), 1000u);
  const VqUILog::SLogEntry back = view.row(std::size(texts));
  EXPECT_FALSE(back.time.IsValid());
  EXPECT_FALSE(back.last_time.IsValid());
  EXPECT_EQ(view.item_text(std::size(texts), 1), "");
  // Cleared, the view takes new entries from a fresh text block.
  view.clear();
  view.add_entry(entry(5, "again"));
  EXPECT_EQ(view.row(0).message, "again");
}
