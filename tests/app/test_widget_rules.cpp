// The widgets' headless rules: the fly-by palette's layout, the text
// inserter's replacement and the selection it remembers.
#include <gtest/gtest.h>

#include "app/app_widget_rules.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace {

SFlyByLayoutInput three_tools(int32_t direction, bool menu = true) {
  SFlyByLayoutInput input;
  input.tools = 3;
  input.has_menu = menu;
  input.tool_width = 16;
  input.tool_height = 16;
  input.border_metric = 1;
  input.direction = direction;
  return input;
}

std::string utf8(const QelDescStr& text) { return text.to_wx_string().utf8_string(); }
QelDescStr desc(const char* text) { return QelDescStr(wxString::FromUTF8(text), QelEncoding::utf16); }

}  // namespace

TEST(FlyByLayout, SizeAndToolPlacesInBothDirections) {
  const SFlyByLayout right = qx_fly_by_layout(three_tools(kFlyByLeftToRight));
  EXPECT_EQ(right.margin, 4);
  EXPECT_EQ(right.width, 86);
  EXPECT_EQ(right.height, 26);
  EXPECT_EQ(right.tool_x, (std::vector<int32_t>{4, 24, 44}));
  EXPECT_EQ(right.menu_x, 65);
  const SFlyByLayout left = qx_fly_by_layout(three_tools(16));
  EXPECT_EQ(left.tool_x, (std::vector<int32_t>{64, 44, 24}));
  EXPECT_EQ(left.menu_x, 4);
  // The initial direction (240) lays out right to left too; no menu, no
  // menu button.
  const SFlyByLayout plain = qx_fly_by_layout(three_tools(240, false));
  EXPECT_EQ(plain.width, 4 + 3 * 20 + 2);
  EXPECT_EQ(plain.tool_x, (std::vector<int32_t>{44, 24, 4}));
  EXPECT_EQ(plain.menu_x, -1);
  // A toolkit without a border metric (-1 on GTK) counts one pixel.
  SFlyByLayoutInput unknown = three_tools(kFlyByLeftToRight);
  unknown.border_metric = -1;
  EXPECT_EQ(qx_fly_by_layout(unknown).width, 86);
}

TEST(FlyByLayout, AlignmentOnThePoint) {
  const struct {
    int32_t alignment;
    int32_t x, y;
  } cases[] = {
      {0, 500, 300},     {0x100, 457, 300}, {0x200, 414, 300}, {0x400, 500, 274},
      {0x800, 500, 287}, {0x300, 457, 300}, {0xC00, 500, 287}, {0x200 | 0x400, 414, 274},
  };
  for (const auto& c : cases) {
    SFlyByLayoutInput input = three_tools(kFlyByLeftToRight);
    input.point_x = 500;
    input.point_y = 300;
    input.alignment = c.alignment;
    const SFlyByLayout layout = qx_fly_by_layout(input);
    EXPECT_EQ(layout.x, c.x) << std::hex << c.alignment;
    EXPECT_EQ(layout.y, c.y) << std::hex << c.alignment;
  }
}

TEST(TextInsertion, TemplatesAndEscapes) {
  const struct {
    const char* text;
    const char* templ;
    const char* selected;
    const char* result;
  } cases[] = {
      {"\\d", "($&)", "", "\\d"},       // no selection: the text
      {"\\d", "($&)", "abc", "(abc)"},  // the selection wrapped
      {"x", "$$x$&", "y", "$xy"},
      {"x", "$&$&", "é😀", "é😀é😀"},
      {"x", "", "sel", ""},  // an empty template removes the selection
  };
  for (const auto& c : cases) {
    int64_t length = -1;
    const QelDescStr out = qx_text_insertion(desc(c.text), desc(c.templ), desc(c.selected), length);
    EXPECT_EQ(utf8(out), c.result) << c.templ;
    EXPECT_EQ(length, out.length()) << c.templ;
  }
  int64_t length = 0;
  qx_text_insertion(desc("x"), desc("$&$&"), desc("😀"), length);
  EXPECT_EQ(length, 4) << "UTF-16 code units";
  for (const char* bad : {"$", "a$", "$x", "($&)$ "}) {
    try {
      (void)qx_text_insertion(desc("x"), desc(bad), desc("y"), length);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const QelError& error) {
      const QelSavedError saved(error);
      EXPECT_EQ(saved.code(), QEL_ERR_INCONSISTENT) << bad;
      EXPECT_EQ(saved.get_message().to_wx_string(), "bad escaping in VqTextInserterButton::do_replacement");
    }
  }
}

TEST(TextInsertion, RememberedSelection) {
  SQxRememberedSelection never;
  // A target that never had the focus: its end.
  never.refresh(5, 0, 0, true);
  EXPECT_EQ(never.from, 5);
  EXPECT_EQ(never.to, 5);
  // Kept while it fits the text, taken anew when it no longer does.
  never.refresh(7, 0, 0, true);
  EXPECT_EQ(never.from, 5);
  never.refresh(3, 1, 2, true);
  EXPECT_EQ(never.from, 1);
  EXPECT_EQ(never.to, 2);
  // A focus loss always takes the current selection.
  SQxRememberedSelection lost;
  lost.refresh(10, 2, 6, false);
  lost.refresh(10, 0, 0, false);
  EXPECT_EQ(lost.from, 0);
  EXPECT_EQ(lost.to, 0);
  lost.forget();
  EXPECT_FALSE(lost.remembered());
}
