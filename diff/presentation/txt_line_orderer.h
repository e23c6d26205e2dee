#pragma once
// The pixel geometry of a text view's lines, as the annotations presenter
// asks for it: the hexadecimal editor's views implement it.
//
// Only the inline members of `wxRect` are used here (the library is
// headless: wxBase only).
#include <cstdint>

#include <wx/gdicmn.h>

#include "diff/presentation/txt_annotation_limits.h"
#include "foundation/core/qel_array.h"

namespace Qel::Text {

class TextLineOrderer {
 public:
  // One line piece of a span: the rectangle of its items, the rectangle its
  // background fills, and whether it runs to the end of its line with the
  // next piece on the next line.
  struct SVisualRange {
    wxRect items;
    wxRect background;
    bool runs_to_line_end = false;
  };
  // Two visual positions: the span covers the items from first up to last
  // (not included). An empty span (first == last) is a place: one piece of
  // width 0 where the item at that position starts, none above the view.
  struct SVisualSpan {
    SVisualPosition first;
    SVisualPosition last;
  };

  virtual ~TextLineOrderer() = default;

  // Pushes the pieces of the span in visual order, nothing above the first
  // visible line (the presenter cuts spans to the view, and keeps pieces
  // past its last line off the visible lines).
  virtual void order_range(const SVisualSpan& span, ICollectionPush<SVisualRange>& push) = 0;
  virtual bool is_left_to_right() = 0;
  // A visible line's lead rectangle (part 0: zero width at the start of the
  // content) or its full rectangle (part 1: to the view's right edge).
  virtual wxRect line_rect(int64_t line, int part) = 0;
};

}  // namespace Qel::Text
