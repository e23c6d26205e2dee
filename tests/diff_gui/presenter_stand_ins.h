#pragma once
// Stand-ins for the collaborators of the annotations presenter: a line
// orderer of 16 items per line, 8 pixels per item and 16-pixel lines in a
// view 160 pixels wide (left to right from x 0, or mirrored: right to left
// from x 128), and a colorizer that styles limits by their kind
// word.
#include <algorithm>
#include <map>

#include "diff/presentation/txt_annotation_style.h"
#include "diff/presentation/txt_line_orderer.h"

namespace presenter_test {

using namespace Qel::Text;

inline constexpr int kItemsPerLine = 16;
inline constexpr int kItemWidth = 8;
inline constexpr int kLineHeight = 16;
inline constexpr int kViewWidth = 160;

class StandInOrderer final : public TextLineOrderer {
 public:
  // The view shows `lines` lines from item `first` (first at line 0's start).
  StandInOrderer(int64_t first, int64_t lines, bool left_to_right = true)
      : m_first(first), m_lines(lines), m_ltr(left_to_right) {}

  void order_range(const SVisualSpan& span, ICollectionPush<SVisualRange>& push) override {
    const int64_t view_end = m_first + m_lines * kItemsPerLine;
    int64_t from = std::max(span.first.item(), m_first);
    const int64_t to = std::min(span.last.item(), view_end);
    if (span.first == span.last) {
      if (from == span.first.item() && from < view_end) push.push(piece(from, 0, false));
      return;
    }
    while (from < to) {
      const int64_t line_end = m_first + ((from - m_first) / kItemsPerLine + 1) * kItemsPerLine;
      const int64_t piece_end = std::min(to, line_end);
      push.push(piece(from, piece_end - from, piece_end == line_end && piece_end < to));
      from = piece_end;
    }
  }
  bool is_left_to_right() override { return m_ltr; }
  wxRect line_rect(int64_t line, int part) override {
    if (part == 1) return wxRect(0, int(line) * kLineHeight, kViewWidth, kLineHeight);
    return wxRect(m_ltr ? 0 : kItemsPerLine * kItemWidth, int(line) * kLineHeight, 0, kLineHeight);
  }

 private:
  SVisualRange piece(int64_t item, int64_t count, bool runs_to_end) const {
    const int64_t offset = item - m_first;
    const int x = int(offset % kItemsPerLine) * kItemWidth, w = int(count) * kItemWidth;
    const wxRect r(m_ltr ? x : kItemsPerLine * kItemWidth - x - w, int(offset / kItemsPerLine) * kLineHeight, w,
                   kLineHeight);
    return SVisualRange{r, r, runs_to_end};
  }

  int64_t m_first;
  int64_t m_lines;
  bool m_ltr;
};

class StandInColorizer final : public AnnotationProvider::Colorizer {
 public:
  std::map<uint32_t, SAnnotationStyle> styles;
  ColourLayer::SParameters parameters;

  StandInColorizer() {
    // What the binary document gives its background layers.
    parameters.flags[1] = 1;
    parameters.flags[2] = 1;
    parameters.slots = 5;
  }
  void colorize(const SAnnotationLimit& limit, SAnnotationStyle& style) override {
    const auto found = styles.find(limit.info.kind);
    if (found != styles.end()) style = found->second;
  }
  ColourLayer::SParameters get_layer_parameters() override { return parameters; }
};

inline SAnnotationLimit limit_at(int64_t item, uint32_t kind, bool start, int64_t key = 1) {
  SAnnotationLimit limit;
  limit.info.kind = kind;
  limit.info.first_key = key;
  limit.is_start = start ? 1 : 0;
  limit.at = SVisualPosition::of_item(item);
  return limit;
}

inline SAnnotationStyle style_of(uint32_t flags, QelColour background = kTransparentColour, int32_t layer = -1,
                                 int32_t slot = -1, uint32_t margin = 0) {
  SAnnotationStyle style;
  style.flags = flags;
  style.background = background;
  style.layer = layer;
  style.slot = slot;
  style.margin_kind = margin;
  return style;
}

}  // namespace presenter_test
