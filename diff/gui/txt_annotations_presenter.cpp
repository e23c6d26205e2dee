/*
 * Turns annotation limits into the background rectangles, margin entries and graphic objects of
 * the visible lines. `present` merges the two limit arrays with limits made from the presented
 * items and hands them to a Computation, which styles them through the colorizer. The span before
 * a limit is painted with the layer colours as they stood, and only then does the limit change the
 * layers or the open objects. Two separate counters fill the line starts, one for colours and one
 * for margins, and the run ends by bringing both up to the extra entry after the last line.
 */
#include "diff/gui/txt_annotations_presenter.h"

#include <algorithm>
#include <new>

#include "diff/presentation/txt_ordered_sources.h"
#include "foundation/core/qel_error.h"

namespace Qel::Text {

namespace {

namespace F = AnnotationFlags;

// The presented items as limits: each item a start limit at the running
// position and an end limit once it has advanced by the item's visual
// length. The integer and the 16-bit parts of the position are added apart
// (the sub-part never carries into the item index).
class PresentedItemsSource final : public OrderedSource<SAnnotationLimit> {
 public:
  PresentedItemsSource(std::span<const SPresentedItems> items, uint64_t first)
      : m_items(items), m_integer(int64_t(first)) {}

  // Each item takes two calls: the first gives its start, the second advances the position and
  // gives its end, and only then does the index move on. Once the items run out, further calls
  // return false and leave `out` untouched.
  bool next(SAnnotationLimit& out) override {
    if (m_index >= m_items.size()) return false;
    const SPresentedItems& item = m_items[m_index];
    out = SAnnotationLimit{};
    out.info = SAnnotationInfo{int64_t(item.first_data_position), AnnotationsAndBackgroundPresenter::kPresentedItemKind,
                               int64_t(item.folded_length)};
    out.data_position = -1;
    if (!m_in_item) {
      out.is_start = 1;
    } else {
      out.is_end = 1;
      m_integer += item.height >> SVisualPosition::kFractionBits;
      m_fraction = (m_fraction + uint64_t(item.height)) & 0xFFFF;
      ++m_index;
    }
    out.at = SVisualPosition{int64_t((uint64_t(m_integer) << SVisualPosition::kFractionBits) | m_fraction)};
    m_in_item = !m_in_item;
    return true;
  }

 private:
  std::span<const SPresentedItems> m_items;
  size_t m_index = 0;
  int64_t m_integer;
  uint64_t m_fraction = 0;
  bool m_in_item = false;
};

// Pushes into a vector the presenter empties before each question.
class PiecesPush final : public ICollectionPush<TextLineOrderer::SVisualRange> {
 public:
  explicit PiecesPush(std::vector<TextLineOrderer::SVisualRange>& pieces) : m_pieces(pieces) {}
  uint32_t push(const TextLineOrderer::SVisualRange& value) override {
    m_pieces.push_back(value);
    return uint32_t(m_pieces.size() - 1);
  }

 private:
  std::vector<TextLineOrderer::SVisualRange>& m_pieces;
};

// A limit flagged as both start and end, or as neither, is no start, so `step` handles it as an
// end: it closes objects and clears colours.
bool is_start_limit(const SAnnotationLimit& limit) { return limit.is_start != 0 && limit.is_end == 0; }

}  // namespace

// One run of `present`: the counters and the steps of the walk.
class AnnotationsAndBackgroundPresenter::Computation {
 public:
  Computation(AnnotationsAndBackgroundPresenter& p, uint64_t first, uint64_t lines)
      : m_p(p), m_first(first), m_lines(lines), m_ltr(p.m_orderer->is_left_to_right()) {
    // The item just past the last visible line, which `line_of` maps to the end entry: 3 lines of
    // 16 items with origin 4 give 48 - 4 = 44, and (44 + 4) / 16 = 3.
    m_end = int64_t(lines * p.m_items_per_line - uint64_t(p.m_origin));
  }

  // The first time the source runs dry, one closing limit is made at the last position seen and
  // goes through the colorizer like the others; the second time ends the loop. As limits come in
  // position order, one beyond the end item breaks off at once, and then no closing limit is made.
  void run(OrderedSource<SAnnotationLimit>& source) {
    bool closed = false;
    for (;;) {
      SAnnotationLimit limit;
      if (!source.next(limit)) {
        if (closed) break;
        closed = true;
        limit = SAnnotationLimit{};
        limit.is_start = 1;
        limit.info.kind = kClosingLimitKind;
        limit.at = m_last;
      }
      if (limit.at.item() > m_end) break;
      step(limit);
    }
    // Both counters are driven to the end entry even when no limit reached the last lines, since a
    // line's range is read from its own entry and the next. Objects are finished last, when no
    // more pieces can reach them.
    colour_line_to(m_lines);
    margin_line_to(m_lines);
    for (const AnnotationGraphicObjectPtr& object : m_p.m_under_text) object->finish();
    for (const AnnotationGraphicObjectPtr& object : m_p.m_over_text) object->finish();
  }

 private:
  // The span up to this limit is coloured before the limit takes effect, so an annotation colours
  // neither what precedes its start nor what follows its end. A limit without flags is passed over
  // unless it ends a presented item; the stretch before it is coloured with the next limit that
  // counts, as no colour changed in between.
  void step(const SAnnotationLimit& limit) {
    SAnnotationStyle style;
    m_p.m_colorizer->colorize(limit, style);
    const bool start = is_start_limit(limit);
    if (style.flags != 0 || (limit.is_end != 0 && limit.info.kind == kPresentedItemKind)) {
      if (style.flags & F::kMarker) add_marker(limit, style);
      if (m_previous != limit.at) colour_span(m_previous, limit.at);
      if (style.is_graphic()) graphic_objects(limit, style, start);
      colours(style, start);
      m_previous = limit.at;
    }
    if (style.margin_kind != 0) {
      const int64_t item = limit.at.item();
      const bool in_range = int64_t(m_first) <= item && item <= m_end;
      if (in_range || style.margin_kind < 200) {
        if (in_range) margin_line_to(line_of(item));
        m_p.m_margins.push_back(SMarginAnnotation{style, limit});
      }
    }
    m_last = limit.at;
  }

  // The visible line of an item, at most `lines` (the end entry).
  uint64_t line_of(int64_t item) const {
    const uint64_t line = (uint64_t(item) + uint64_t(m_p.m_origin)) / m_p.m_items_per_line;
    return std::min(line, m_lines);
  }

  // The result is the one shared buffer, so its contents last only until the next call.
  std::vector<TextLineOrderer::SVisualRange>& pieces_of(SVisualPosition from, SVisualPosition to) {
    m_p.m_pieces.clear();
    PiecesPush push(m_p.m_pieces);
    m_p.m_orderer->order_range(TextLineOrderer::SVisualSpan{from, to}, push);
    return m_p.m_pieces;
  }

  void add_marker(const SAnnotationLimit& limit, const SAnnotationStyle& style) {
    // Start and end are the same position, so this asks only for the place of the marker; without
    // a piece there is no marker.
    const std::vector<TextLineOrderer::SVisualRange>& pieces = pieces_of(limit.at, limit.at);
    if (pieces.empty()) return;
    const TextLineOrderer::SVisualRange piece = pieces.front();
    // The line most recently started (line 0 before any).
    const int64_t line = m_colour_line > 0 ? int64_t(m_colour_line - 1) : 0;
    const wxRect lead = m_p.m_orderer->line_rect(line, 0);
    const wxRect full = m_p.m_orderer->line_rect(line, 1);
    const int32_t a = lead.x, b = full.x + full.width;
    QelSmartPtr<MarkerGraphicObject> marker(new MarkerGraphicObject);
    m_p.m_over_text.push_back(marker);
    marker->set_limit(limit);
    marker->set_style(style);
    // Ordered by value and not by reading direction, so the left end never exceeds the right one.
    marker->set_line_extent(std::min(a, b), std::max(a, b));
    marker->add_piece(piece);
  }

  // Clips the span to the visible items, then adds one rectangle per piece, all in the colour that
  // holds for the whole span. A span that is empty after clipping adds nothing and starts no line.
  void colour_span(SVisualPosition from, SVisualPosition to) {
    const SVisualPosition view_start = SVisualPosition::of_item(int64_t(m_first));
    const SVisualPosition view_end = SVisualPosition::of_item(m_end);
    if (from.value < view_start.value) from = view_start;
    if (to.value > view_end.value) to = view_end;
    if (from.value >= to.value) return;
    const QelColour colour = content_colour();
    // Adding rectangles asks the orderer for line rectangles only, so its
    // answer stays in place while it is walked.
    const std::vector<TextLineOrderer::SVisualRange>& pieces = pieces_of(from, to);
    // After this call the counter is at least 1, so m_colour_line - 1 below is the line being
    // filled.
    colour_line_to(line_of(from.item()));
    bool ran_to_end = false;
    for (const TextLineOrderer::SVisualRange& piece : pieces) {
      if (ran_to_end && m_colour_line <= m_lines) colour_line_to(m_colour_line);
      add_colour_rect(m_colour_line - 1, piece, colour, 0);
      ran_to_end = piece.runs_to_line_end;
    }
  }

  void graphic_objects(const SAnnotationLimit& limit, const SAnnotationStyle& style, bool start) {
    if (!start) {
      // One start may have opened several objects, so all with the same info are closed together.
      // They stay in the output lists and merely get no further pieces.
      std::erase_if(m_p.m_open, [&](const auto& open) { return open.first == limit.info; });
      return;
    }
    const auto open = [&](AnnotationGraphicObjectPtr object, bool under_text) {
      (under_text ? m_p.m_under_text : m_p.m_over_text).push_back(object);
      object->set_limit(limit);
      object->set_style(style);
      // A plain pointer is enough here: the output list filled above keeps the object alive during
      // the walk.
      m_p.m_open.emplace_back(limit.info, object.get());
    };
    if (style.flags & F::kHatchKind) open(new HatchingGraphicObject, true);
    if (style.flags & F::kTextAttachedUnderA) open(new TextAttachedGraphicObject, true);
    if (style.flags & F::kTextAttachedUnderB) open(new TextAttachedGraphicObject, true);
    if (style.flags & F::kTextAttachedOver) open(new TextAttachedGraphicObject, false);
    if (style.flags & F::kBorder) open(new BorderGraphicObject, false);
  }

  // A start puts the style's background into its slot, an end puts transparent there. Layers are
  // pushed and popped in the content and lead/tail stacks alike, but the lead/tail colour is set
  // only with kCoversLeadOrTail.
  void colours(const SAnnotationStyle& style, bool start) {
    if (style.flags & F::kPushLayer) {
      if (start) {
        m_p.m_content.push_layer(style.layer);
        m_p.m_lead_tail.push_layer(style.layer);
      } else {
        m_p.m_content.pop_layer(style.layer);
        m_p.m_lead_tail.pop_layer(style.layer);
      }
    }
    if (!(style.flags & F::kSetColour)) return;
    const QelColour colour = start ? style.background : kTransparentColour;
    int32_t overlay_slot = -1;
    switch (style.flags & F::kOverlayMask) {
      case 0:
        m_p.m_content.set_colour(style.layer, style.slot, colour);
        if (style.flags & F::kCoversLeadOrTail) m_p.m_lead_tail.set_colour(style.layer, style.slot, colour);
        return;
      case F::kOverlaySlot1: overlay_slot = 1; break;
      case F::kOverlaySlot0: overlay_slot = 0; break;
      case F::kOverlaySlot3: overlay_slot = 3; break;
      case F::kOverlaySlot2: overlay_slot = 2; break;
      default:
        // Unlisted combinations take the slot chosen last (none yet: no
        // overlay colour).
        overlay_slot = m_last_overlay_slot;
        break;
    }
    if (overlay_slot < 0) return;
    m_last_overlay_slot = overlay_slot;
    m_p.m_overlay.set_colour(0, overlay_slot, colour);
  }

  QelColour content_colour() const {
    QelColour overlay, content;
    m_p.m_overlay.get_colour(overlay);
    // An opaque overlay hides the content and a fully transparent one leaves it as it is; anything
    // between is blended by the overlay's own alpha.
    if (overlay.alpha == 255) return overlay;
    m_p.m_content.get_colour(content);
    if (overlay.alpha == 0) return content;
    return content.blend(overlay, overlay.alpha);
  }

  QelColour lead_tail_colour() const {
    QelColour colour;
    m_p.m_lead_tail.get_colour(colour);
    return colour;
  }

  // Line-start steps of the colour: up to the target line, inclusive.
  void colour_line_to(uint64_t target) {
    target = std::min(target, m_lines);
    if (m_colour_line > target) return;
    const QelColour colour = lead_tail_colour();
    // Each step closes the line before with a tail and opens this one with a lead. For 2 lines
    // without content the rectangles are lead 0, tail 0, lead 1, tail 1 and a lead for the end
    // entry. The start indices are 0, 2 and 4, so each line owns two rectangles and the last lead
    // belongs to no line.
    for (; m_colour_line <= target; ++m_colour_line) {
      const uint64_t line = m_colour_line;
      if (line > 0) {
        const wxRect full = m_p.m_orderer->line_rect(int64_t(line - 1), 1);
        const int32_t end_x = m_p.m_starts[line - 1].content_end_x;
        wxRect tail = full;
        // The tail fills what the line's rectangles left free: left to right, a line at x 0 that
        // is 800 wide with content ending at 300 gets a tail at 300 of width 500. Content reaching
        // past the edge gives width 0.
        if (m_ltr) {
          const int64_t right = int64_t(full.x) + full.width;
          tail.x = end_x;
          tail.width = int(std::max<int64_t>(0, right - end_x));
        } else {
          tail.width = int(std::max<int64_t>(0, int64_t(end_x) - full.x));
        }
        add_colour_rect(line - 1, TextLineOrderer::SVisualRange{tail, tail, true}, colour, 2);
      }
      SStarts& starts = m_p.m_starts[line];
      // Taken after the previous line's tail and before this line's lead, so each falls into its
      // own line's range.
      starts.first_colour_rect = uint32_t(m_p.m_colour_rects.size());
      starts.first_text_colour_chg = uint32_t(m_p.m_text_colour_changes.size());
      const wxRect lead = m_p.m_orderer->line_rect(int64_t(line), 0);
      // Seeded from the lead, because a fresh entry holds 0, which could win the minimum taken for
      // right-to-left lines.
      starts.content_end_x = m_ltr ? lead.x + lead.width : lead.x;
      add_colour_rect(line, TextLineOrderer::SVisualRange{lead, lead, false}, colour, 1);
    }
  }

  void margin_line_to(uint64_t target) {
    // Lines passed over get the same index as the one after them, which makes their range empty.
    // The counter only moves forward, so a target already passed changes nothing.
    target = std::min(target, m_lines);
    for (; m_margin_line <= target; ++m_margin_line)
      m_p.m_starts[m_margin_line].first_margin_annotation = uint32_t(m_p.m_margins.size());
  }

  // kind 0: a content piece, 1: a lead rectangle, 2: a tail filler.
  void add_colour_rect(uint64_t line, const TextLineOrderer::SVisualRange& piece, const QelColour& colour, int kind) {
    const wxRect& r = piece.background;
    m_p.m_colour_rects.push_back(SColourRect{r, colour});
    int32_t& end_x = m_p.m_starts[line].content_end_x;
    if (m_ltr)
      end_x = std::max<int32_t>(end_x, r.x + r.width);
    else
      end_x = std::min<int32_t>(end_x, r.x);
    for (const auto& [info, object] : m_p.m_open) {
      const uint32_t flags = object->get_style().flags;
      if (kind == 0 || (kind == 1 && (flags & F::kCoversLead)) || (kind == 2 && (flags & F::kCoversTail)))
        object->add_piece(piece);
    }
  }

  AnnotationsAndBackgroundPresenter& m_p;
  const uint64_t m_first;
  const uint64_t m_lines;
  const bool m_ltr;
  int64_t m_end = 0;
  uint64_t m_colour_line = 0;
  uint64_t m_margin_line = 0;
  // How far colouring has got; m_last instead follows each limit, coloured or not, and places the
  // closing one.
  SVisualPosition m_previous;
  SVisualPosition m_last;
  int32_t m_last_overlay_slot = -1;
};

AnnotationsAndBackgroundPresenter::AnnotationsAndBackgroundPresenter()
    : m_overlay(ColourLayer::SParameters{{0, 0, 0, 0}, kOverlaySlots}) {}

AnnotationsAndBackgroundPresenter::~AnnotationsAndBackgroundPresenter() = default;

void AnnotationsAndBackgroundPresenter::set_colorizer(AnnotationProvider::Colorizer* colorizer) {
  // Null detaches the colorizer: the layers keep their parameters and a `present` that is due
  // throws. The stale flag is not touched here, so the owner sets it when the new colorizer should
  // take effect.
  m_colorizer = colorizer;
  if (!colorizer) return;
  const ColourLayer::SParameters parameters = colorizer->get_layer_parameters();
  m_content.set_parameters(parameters);
  m_lead_tail.set_parameters(parameters);
}

void AnnotationsAndBackgroundPresenter::set_geometry(int64_t origin, uint64_t items_per_line) {
  // Raised before the comparison, so 0 given to a presenter that already has 1 is no change, and
  // `line_of` does not divide by zero.
  items_per_line = std::max<uint64_t>(items_per_line, 1);
  if (origin == m_origin && items_per_line == m_items_per_line) return;
  m_origin = origin;
  m_items_per_line = items_per_line;
  m_stale = true;
}

void AnnotationsAndBackgroundPresenter::present(uint64_t first, uint64_t lines, std::span<const SPresentedItems> items,
                                                std::span<const SAnnotationLimit> limits_a,
                                                std::span<const SAnnotationLimit> limits_b) {
  if (!m_stale) return;
  if (!m_colorizer || !m_orderer)
    throw QelError(QEL_ERR_INCONSISTENT, u"AnnotationsAndBackgroundPresenter called before being set up");
  // Cleared only after the setup check and set again in the handler below, so a failed run stays
  // due.
  m_stale = false;
  try {
    OrderedSourceOverIterator<SAnnotationLimit> a(limits_a.data(), limits_a.size());
    OrderedSourceOverIterator<SAnnotationLimit> b(limits_b.data(), limits_b.size());
    PresentedItemsSource presented(items, first);
    OrderedSourceMixer<SAnnotationLimit> mixer({&a, &b, &presented}, false);

    // lines + 1 entries: a count the array cannot hold (all ones would even
    // wrap to none) is an allocation failure, not a length error.
    if (lines >= uint64_t(m_starts.max_size())) throw std::bad_alloc();
    m_starts.clear();
    m_starts.shrink_to_fit();
    m_starts.resize(size_t(lines) + 1);
    m_colour_rects.clear();
    m_text_colour_changes.clear();
    m_margins.clear();
    m_under_text.clear();
    m_over_text.clear();
    m_open.clear();
    m_content.reset();
    m_lead_tail.reset();
    m_overlay.reset();
    // `colours` sets the overlay slots under layer id 0, so that layer has to exist before the
    // walk begins.
    m_overlay.push_layer(0);

    Computation computation(*this, first, lines);
    computation.run(mixer);
  } catch (...) {
    // A collaborator failed part way: the layers are emptied for the next
    // computation, which this one leaves due.
    m_open.clear();
    m_content.reset();
    m_lead_tail.reset();
    m_overlay.reset();
    m_stale = true;
    throw;
  }
  m_open.clear();
  m_content.reset();
  m_lead_tail.reset();
  m_overlay.reset();
}

std::span<const AnnotationsAndBackgroundPresenter::SColourRect> AnnotationsAndBackgroundPresenter::get_line_colour_rects(
    uint64_t line) const {
  if (line + 1 >= m_starts.size()) return {};
  const uint32_t from = m_starts[line].first_colour_rect, to = m_starts[line + 1].first_colour_rect;
  // A computation that broke off leaves later entries at 0, so `from` may be 5 while `to` is 0,
  // and the unsigned difference would wrap.
  if (from > to || to > m_colour_rects.size()) return {};
  return std::span<const SColourRect>(m_colour_rects.data() + from, to - from);
}

void AnnotationsAndBackgroundPresenter::draw_graphic_objects(bool under_text, wxDC& dc) const {
  // Drawn in the order they were added, so later objects paint over earlier ones.
  for (const AnnotationGraphicObjectPtr& object : under_text ? m_under_text : m_over_text) object->draw(dc);
}

}  // namespace Qel::Text
