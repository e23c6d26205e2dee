/*
 * Works out where a fly-by palette and its buttons go, what a text inserter puts into its target,
 * and which range it acts on. The layout and the insertion depend on their arguments alone, while
 * the remembered selection carries its range from one refresh to the next.
 */
#include "app/app_widget_rules.h"

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

SFlyByLayout qx_fly_by_layout(const SFlyByLayoutInput& in) {
  SFlyByLayout out;
  out.margin = in.tool_width / 4;
  out.border = in.border_metric < 0 ? 1 : in.border_metric;
  const int32_t menu = in.has_menu ? 1 : 0;
  const int32_t step = in.tool_width + out.margin;
  out.width = out.margin + (in.tools + menu) * step + 2 * out.border;
  out.height = in.tool_height + 2 * (out.border + out.margin);
  const bool left_to_right = in.direction == kFlyByLeftToRight;
  // With tool_width 20, three tools, a menu and a border of 1, margin is 5 and step 25: left to
  // right the tools stand at 5, 30 and 55, otherwise at 80, 55 and 30, which leaves slot 0 to the
  // menu at 5.
  for (int32_t i = 0; i < in.tools; ++i) {
    const int32_t k = left_to_right ? i : in.tools + menu - i - 1;
    out.tool_x.push_back(k * step + out.margin);
  }
  if (in.has_menu) out.menu_x = left_to_right ? out.width - out.border - step : out.margin;

  const int32_t horizontal = in.alignment & (kFlyByAlignHorizontalCentre | kFlyByAlignLeft);
  if (horizontal == kFlyByAlignLeft)
    out.x = in.point_x - out.width;
  else if (horizontal != 0)
    out.x = in.point_x - out.width / 2;
  else
    out.x = in.point_x;
  const int32_t vertical = in.alignment & (kFlyByAlignAbove | kFlyByAlignVerticalCentre);
  if (vertical == kFlyByAlignAbove)
    out.y = in.point_y - out.height;
  else if (vertical != 0)
    out.y = in.point_y - out.height / 2;
  else
    out.y = in.point_y;
  return out;
}

QelDescStr qx_text_insertion(const QelDescStr& text, const QelDescStr& selection_template,
                             const QelDescStr& selected, int64_t& inserted_length) {
  if (selected.is_empty()) {
    inserted_length = text.length();
    return text;
  }
  const wxString pattern = selection_template.to_wx_string();
  const wxString selection = selected.to_wx_string();
  wxString result;
  if (!result.Alloc(pattern.length() + selection.length())) throw QelError(QEL_ERR_NO_MEMORY);
  for (auto it = pattern.begin(); it != pattern.end(); ++it) {
    if (*it != '$') {
      result += *it;
      continue;
    }
    const auto next = it + 1;
    if (next != pattern.end() && *next == '$') {
      result += '$';
    } else if (next != pattern.end() && *next == '&') {
      result += selection;
    } else {
      throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"bad escaping in VqTextInserterButton::do_replacement"));
    }
    // Moves onto the second character of the escape, which the loop then passes; otherwise the
    // second "$" of "$$" would open an escape of its own.
    it = next;
  }
  QelDescStr replaced(result, QelEncoding::utf16);
  inserted_length = replaced.length();
  return replaced;
}

void SQxRememberedSelection::refresh(int64_t length, int64_t current_from, int64_t current_to, bool query) {
  if (current_from == 0 && current_to == 0 && !remembered()) {
    from = to = length;
    return;
  }
  // Before an insertion a remembered range is kept while it still fits: 5 to 8 stays at length 10,
  // but at length 6 the current selection replaces it.
  if (query && from >= 0 && from <= length && to >= 0 && to <= length) return;
  from = current_from;
  to = current_to;
}
