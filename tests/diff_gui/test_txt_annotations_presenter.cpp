// The annotations and background presenter over the stand-in orderer and
// colorizer: the colour rectangles of every line and the margin annotations
// for the edge cases of the walk, the stale flag, the set-up error and the
// graphic objects it opens.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <ostream>
#include <vector>

#include "diff/gui/txt_annotations_presenter.h"
#include "foundation/core/qel_error.h"
#include "presenter_stand_ins.h"

using namespace Qel::Text;
using namespace presenter_test;
using Presenter = AnnotationsAndBackgroundPresenter;

namespace {

const QelColour kT = kTransparentColour;
const QelColour kGrey(128, 128, 128);
const QelColour kRed(255, 0, 0);
const QelColour kBlue(0, 0, 255);
const QelColour kGreen(0, 200, 0);

// Kinds serve as keys into the colorizer's styles, so they must differ from one another and from
// the presenter's own kinds such as kClosingLimitKind. kHatched, kMarked and kObjects get no style
// in colorizer_with_styles; the graphic object test adds theirs.
constexpr uint32_t kSpan = 1, kAtEnd = 2, kOverlay = 3, kMargin = 4, kFarMargin = 5, kPendingColour = 6,
                   kPushNine = 7, kHatched = 8, kMarked = 9, kObjects = 10, kUnlistedOverlay = 11;

// A colour rectangle in a form that a table can list and googletest can compare. Equality includes
// the colour, so a piece in the right place with the wrong colour still fails.
struct Rect {
  int x, y, w, h;
  QelColour colour;
  friend bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.colour == b.colour;
  }
};
// googletest prints a Rect with this operator when a comparison fails. It stands in the same
// namespace as Rect so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << " #" << int(r.colour.red) << ","
             << int(r.colour.green) << "," << int(r.colour.blue) << "," << int(r.colour.alpha) << "}";
}

StandInColorizer colorizer_with_styles() {
  StandInColorizer c;
  namespace F = AnnotationFlags;
  // The closing limit: a layer of its own coloured grey, lead and tail too.
  c.styles[Presenter::kClosingLimitKind] = style_of(F::kPushLayer | F::kSetColour | F::kCoversLeadOrTail, kGrey, 7, 0);
  c.styles[kSpan] = style_of(F::kPushLayer | F::kSetColour, kRed, 1, 0);
  c.styles[kAtEnd] = style_of(0, kT, -1, -1, 100);
  c.styles[kOverlay] = style_of(F::kSetColour | F::kOverlaySlot0, kBlue);
  // No flags and a transparent colour: such a limit shows up among the margin annotations but does
  // not cut the colour rectangles. In the case that starts at item 32, the limits at 40 and 50
  // leave the content around them in one piece.
  c.styles[kMargin] = style_of(0, kT, -1, -1, 100);
  c.styles[kFarMargin] = style_of(0, kT, -1, -1, 200);
  // Sets a colour without pushing a layer, and names the same number 9 as kPushNine. With limits
  // at 2 and 4, items 2 to 4 therefore stay transparent and green starts at item 4, x 32, once the
  // push has happened.
  c.styles[kPendingColour] = style_of(F::kSetColour, kGreen, 9, 1);
  c.styles[kPushNine] = style_of(F::kPushLayer, kT, 9, 0);
  // Two overlay selections at once: no slot of its own.
  c.styles[kUnlistedOverlay] = style_of(F::kSetColour | F::kOverlaySlot2 | F::kOverlaySlot1, kRed);
  return c;
}

// Keeps the presenter's order: the lead, the content pieces, then the tail. The lead is listed
// even though it is 0 pixels wide here, so the expected lists have to begin with it.
std::vector<Rect> line_rects(const Presenter& p, uint64_t line) {
  std::vector<Rect> out;
  for (const Presenter::SColourRect& r : p.get_line_colour_rects(line))
    out.push_back(Rect{r.rect.x, r.rect.y, r.rect.width, r.rect.height, r.colour});
  return out;
}

// Lengths count in 1/65536 of an item, so 20 items become 20 << 16 = 1310720. The first item is a
// plain, unshifted number.
SPresentedItems run_of(uint64_t first, int64_t count) { return SPresentedItems{first, count << 16, 0}; }

// A presenter over the collaborators, 16 items per line from item 0.
void set_up(Presenter& presenter, TextLineOrderer& orderer, AnnotationProvider::Colorizer& colorizer) {
  // The presenter is given the addresses of the caller's objects, so both have to stay alive for
  // as long as present may run. Leaving out either one makes present throw QEL_ERR_INCONSISTENT.
  presenter.set_line_orderer(&orderer);
  presenter.set_colorizer(&colorizer);
  presenter.set_geometry(0, kItemsPerLine);
}

}  // namespace

TEST(AnnotationsPresenter, EdgeCasesOfTheWalk) {
  // One row of the table. Rows name just the fields that matter to them and the rest keep these
  // defaults; both limit lists are written in ascending position.
  struct Case {
    const char* name;
    uint64_t first = 0;
    uint64_t lines = 1;
    std::vector<SPresentedItems> items;
    std::vector<SAnnotationLimit> a, b;
    bool pending_allowed = true;
    // Right to left, item 0 sits at the right edge of the content. Four items then take x 96 to
    // 128, the empty lead lies at 128 and the tail filler takes 0 to 96.
    bool left_to_right = true;
    std::vector<std::vector<Rect>> lines_expected;
    // Left unset, the margins of a case go unchecked. An empty vector would be different: it would
    // demand that there are no annotations.
    std::optional<std::vector<int64_t>> margin_items;
    std::optional<std::vector<uint32_t>> margin_starts;
  };
  const std::vector<Case> cases = {
      {.name = "the closing limit alone colours lead and tail of every line",
       .lines = 3,
       .lines_expected = {{{0, 0, 0, 16, kGrey}, {0, 0, 160, 16, kGrey}},
                          {{0, 16, 0, 16, kGrey}, {0, 16, 160, 16, kGrey}},
                          {{0, 32, 0, 16, kGrey}, {0, 32, 160, 16, kGrey}}}},
      {.name = "an end limit colours the span before it; a run over two lines",
       .lines = 2,
       .items = {run_of(0, 20)},
       .a = {limit_at(4, kSpan, true), limit_at(8, kSpan, false)},
       .lines_expected = {{{0, 0, 0, 16, kT},
                           {0, 0, 32, 16, kT},
                           {32, 0, 32, 16, kRed},
                           {64, 0, 64, 16, kT},
                           {128, 0, 32, 16, kT}},
                          {{0, 16, 0, 16, kT}, {0, 16, 32, 16, kT}, {32, 16, 128, 16, kGrey}}}},
      {.name = "a limit at end is processed, one further ends the walk before the closing limit",
       .a = {limit_at(16, kAtEnd, true), limit_at(17, kAtEnd, true)},
       .lines_expected = {{{0, 0, 0, 16, kT}, {0, 0, 160, 16, kT}}},
       // At end lies on the line after the last: its annotation follows the
       // end entry.
       .margin_items = std::vector<int64_t>{16},
       .margin_starts = std::vector<uint32_t>{0, 0}},
      {.name = "two limits at one position: no span between them; overlay over content",
       .items = {run_of(0, 16)},
       .a = {limit_at(5, kSpan, true)},
       .b = {limit_at(5, kOverlay, true)},
       .lines_expected = {{{0, 0, 0, 16, kT}, {0, 0, 40, 16, kT}, {40, 0, 88, 16, kBlue}, {128, 0, 32, 16, kGrey}}}},
      {.name = "margins before the view: kind 100 kept ahead of line 0, kind 200 dropped",
       .first = 32,
       .lines = 2,
       .a = {limit_at(10, kMargin, true), limit_at(12, kFarMargin, true), limit_at(40, kMargin, true),
             limit_at(50, kMargin, true), limit_at(60, kFarMargin, true)},
       // The closing limit (at 60) colours the span from the view's start.
       .lines_expected = {{{0, 0, 0, 16, kT}, {0, 0, 128, 16, kT}, {128, 0, 32, 16, kT}},
                          {{0, 16, 0, 16, kT}, {0, 16, 96, 16, kT}, {96, 16, 64, 16, kGrey}}},
       .margin_items = std::vector<int64_t>{10, 40, 50, 60},
       .margin_starts = std::vector<uint32_t>{1, 2, 4}},
      {.name = "a pending colour arrives with the push",
       .items = {run_of(0, 16)},
       .a = {limit_at(2, kPendingColour, true), limit_at(4, kPushNine, true)},
       .lines_expected = {{{0, 0, 0, 16, kT},
                           {0, 0, 16, 16, kT},
                           {16, 0, 16, 16, kT},
                           {32, 0, 96, 16, kGreen},
                           {128, 0, 32, 16, kGrey}}}},
      {.name = "without pending allowed the colour is lost",
       .items = {run_of(0, 16)},
       .a = {limit_at(2, kPendingColour, true), limit_at(4, kPushNine, true)},
       .pending_allowed = false,
       .lines_expected = {{{0, 0, 0, 16, kT},
                           {0, 0, 16, 16, kT},
                           {16, 0, 16, 16, kT},
                           {32, 0, 96, 16, kT},
                           {128, 0, 32, 16, kGrey}}}},
      {.name = "an unlisted overlay combination takes the overlay slot chosen last",
       .items = {run_of(0, 16)},
       .a = {limit_at(2, kOverlay, true), limit_at(6, kUnlistedOverlay, true)},
       .lines_expected = {{{0, 0, 0, 16, kT},
                           {0, 0, 16, 16, kT},
                           {16, 0, 32, 16, kBlue},
                           {48, 0, 80, 16, kRed},
                           {128, 0, 32, 16, kGrey}}}},
      {.name = "an unlisted overlay combination before any overlay slot sets nothing",
       .items = {run_of(0, 16)},
       .a = {limit_at(6, kUnlistedOverlay, true)},
       .lines_expected = {{{0, 0, 0, 16, kT}, {0, 0, 48, 16, kT}, {48, 0, 80, 16, kT}, {128, 0, 32, 16, kGrey}}}},
      {.name = "right to left: the tail filler ends at the content's left edge",
       .items = {run_of(0, 4)},
       .left_to_right = false,
       .lines_expected = {{{128, 0, 0, 16, kT}, {96, 0, 32, 16, kT}, {0, 0, 96, 16, kGrey}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInOrderer orderer(int64_t(c.first), int64_t(c.lines), c.left_to_right);
    StandInColorizer colorizer = colorizer_with_styles();
    // Must happen before present. With this flag cleared, the colour set ahead of its layer is not
    // kept, and items 4 to 16 are expected transparent instead of green.
    if (!c.pending_allowed) colorizer.parameters.flags[1] = 0;
    Presenter presenter;
    presenter.set_line_orderer(&orderer);
    presenter.set_colorizer(&colorizer);
    presenter.set_geometry(-int64_t(c.first), kItemsPerLine);
    presenter.present(c.first, c.lines, c.items, c.a, c.b);
    EXPECT_FALSE(presenter.is_stale());
    // One entry per line and one for the end, so that the rectangles of a line are those between
    // its own entry and the next. The test stops here on a wrong size, since the loop below reads
    // line by line.
    ASSERT_EQ(presenter.starts().size(), c.lines + 1);
    for (uint64_t line = 0; line < c.lines; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      EXPECT_EQ(line_rects(presenter, line), c.lines_expected.at(line));
    }
    EXPECT_TRUE(presenter.get_line_colour_rects(c.lines).empty()) << "the end entry is no line";
    EXPECT_TRUE(presenter.text_colour_changes().empty());
    if (c.margin_items) {
      std::vector<int64_t> items;
      for (const SMarginAnnotation& m : presenter.margin_annotations()) items.push_back(m.limit.at.item());
      EXPECT_EQ(items, *c.margin_items);
    }
    if (c.margin_starts) {
      std::vector<uint32_t> starts;
      const Presenter::MarginStarts view = presenter.margin_starts();
      for (uint32_t i = 0; i < view.count(); ++i) starts.push_back(view.item(i));
      EXPECT_EQ(starts, *c.margin_starts);
    }
    EXPECT_EQ(presenter.content_layer().depth(), 0u) << "layers are empty between computations";
    EXPECT_EQ(presenter.overlay_layer().depth(), 0u);
  }
}

TEST(AnnotationsPresenter, StaleOnlyOnAChangeAndItemsPerLineAtLeastOne) {
  StandInOrderer orderer(0, 1);
  StandInColorizer colorizer = colorizer_with_styles();
  Presenter presenter;
  set_up(presenter, orderer, colorizer);
  const std::vector<SPresentedItems> items = {run_of(0, 16)};
  presenter.present(0, 1, items, {}, {});
  // Baseline without limits. The next present gets two more limits and must still give this count,
  // because setting an equal geometry did not mark the presenter stale.
  const size_t rects = presenter.colour_rects().size();
  presenter.set_geometry(0, kItemsPerLine);
  EXPECT_FALSE(presenter.is_stale());
  const std::vector<SAnnotationLimit> more = {limit_at(4, kSpan, true), limit_at(8, kSpan, false)};
  presenter.present(0, 1, items, more, {});
  EXPECT_EQ(presenter.colour_rects().size(), rects) << "a clean presenter keeps its outputs";
  presenter.set_stale();
  presenter.present(0, 1, items, more, {});
  // The limits at 4 and 8 are now used and cut the content into items 0 to 4, 4 to 8 and 8 to 16,
  // hence more rectangles than the baseline.
  EXPECT_GT(presenter.colour_rects().size(), rects);

  // A settings file may say 0 bytes per line: stored as 1, so the line of an
  // item never divides by zero.
  presenter.set_geometry(0, 0);
  EXPECT_EQ(presenter.items_per_line(), 1u);
  EXPECT_TRUE(presenter.is_stale());
  // At one item per line, four lines cover items 0 to 4. The limit at 4 is then at the end and the
  // one at 8 beyond it, and the starts still number 4 + 1 = 5.
  StandInOrderer one_per_line(0, 4);
  presenter.set_line_orderer(&one_per_line);
  presenter.present(0, 4, {}, more, {});
  EXPECT_EQ(presenter.starts().size(), 5u);
}

TEST(AnnotationsPresenter, CalledBeforeBeingSetUp) {
  StandInOrderer orderer(0, 1);
  StandInColorizer colorizer = colorizer_with_styles();
  // The first pass lacks the orderer and the second the colorizer, so the error is shown to depend
  // on either one missing and not on both.
  for (const bool with_orderer : {false, true}) {
    Presenter presenter;
    if (with_orderer)
      presenter.set_line_orderer(&orderer);
    else
      presenter.set_colorizer(&colorizer);
    // Written out instead of using EXPECT_THROW because the code and the text of the error are
    // checked too. ADD_FAILURE catches the case where present returns normally.
    try {
      presenter.present(0, 1, {}, {}, {});
      ADD_FAILURE() << "no error";
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
      const QelSavedError saved(e);
      ASSERT_NE(saved.description(), nullptr);
      EXPECT_EQ(saved.description()->text.to_wx_string().utf8_string(),
                "AnnotationsAndBackgroundPresenter called before being set up");
    }
    EXPECT_TRUE(presenter.is_stale()) << "the flag stays set";
  }
}

TEST(AnnotationsPresenter, AFailingColorizerLeavesThePresenterStale) {
  class Throwing final : public AnnotationProvider::Colorizer {
   public:
    void colorize(const SAnnotationLimit& limit, SAnnotationStyle& style) override {
      if (limit.info.kind == kSpan) throw QelError(QEL_ERR_INCONSISTENT, u"styles unavailable");
      style = style_of(AnnotationFlags::kPushLayer, kT, 1, 0);
    }
    ColourLayer::SParameters get_layer_parameters() override { return {}; }
  } colorizer;
  StandInOrderer orderer(0, 1);
  Presenter presenter;
  set_up(presenter, orderer, colorizer);
  // The limit at 1 takes the colorizer's second branch and pushes a layer, so one is open when the
  // limit at 4 throws. Without it the depth check below would prove nothing.
  const std::vector<SAnnotationLimit> limits = {limit_at(1, kObjects, true), limit_at(4, kSpan, true)};
  EXPECT_THROW(presenter.present(0, 1, {}, limits, {}), QelError);
  EXPECT_TRUE(presenter.is_stale());
  EXPECT_EQ(presenter.content_layer().depth(), 0u) << "the pushed layer does not leak into the next computation";
}

TEST(AnnotationsPresenter, ALineCountBeyondTheStartsArrayIsAnAllocationFailure) {
  StandInOrderer orderer(0, 1);
  StandInColorizer colorizer = colorizer_with_styles();
  Presenter presenter;
  set_up(presenter, orderer, colorizer);
  const std::vector<SPresentedItems> items = {run_of(0, 16)};
  presenter.present(0, 1, items, {}, {});
  // A copy and not a reference, so that the failing calls cannot alter the value they are compared
  // with.
  const std::vector<Presenter::SColourRect> before = presenter.colour_rects();
  // All ones would wrap lines + 1 to an empty array; the array's own limit
  // would be a length error.
  for (const uint64_t lines : {~uint64_t(0), uint64_t(presenter.starts().max_size())}) {
    SCOPED_TRACE(lines);
    // A clean presenter would keep its outputs and return without computing, and the line count
    // would not be put to the test.
    presenter.set_stale();
    EXPECT_THROW(presenter.present(0, lines, items, {}, {}), std::bad_alloc);
    EXPECT_TRUE(presenter.is_stale());
    EXPECT_EQ(presenter.starts().size(), 2u) << "the previous outputs stay";
    EXPECT_EQ(presenter.colour_rects().size(), before.size());
  }
}

TEST(AnnotationsPresenter, GraphicObjectsOpenReceivePiecesAndClose) {
  namespace F = AnnotationFlags;
  StandInOrderer orderer(0, 2);
  StandInColorizer colorizer = colorizer_with_styles();
  colorizer.styles[kHatched] = style_of(F::kHatch | F::kCoversLead | F::kCoversTail);
  colorizer.styles[kMarked] = style_of(F::kMarker | F::kMarkerLineAtTop | F::kMarkerLineBefore);
  colorizer.styles[kMarked].line = kRed;
  // One limit that asks for five objects at once: three attached to the text, two of them under it
  // and one over it, plus a border and a cross-hatch.
  colorizer.styles[kObjects] = style_of(F::kTextAttachedUnderA | F::kTextAttachedUnderB | F::kTextAttachedOver |
                                        F::kBorder | F::kCrossHatch);
  Presenter presenter;
  set_up(presenter, orderer, colorizer);
  const std::vector<SAnnotationLimit> a = {limit_at(10, kHatched, true, 1), limit_at(19, kMarked, true, 2),
                                           limit_at(20, kHatched, false, 1)};
  // Creation follows position across both lists. The kObjects limit at 3 comes from b, yet its
  // objects stand before the hatching that a opens at 10.
  const std::vector<SAnnotationLimit> b = {limit_at(3, kObjects, true, 3), limit_at(5, kObjects, false, 3)};
  const std::vector<SPresentedItems> items = {run_of(0, 32)};
  presenter.present(0, 2, items, a, b);

  const auto& under = presenter.get_graphic_objects(true);
  const auto& over = presenter.get_graphic_objects(false);
  // Creation order: hatching, the two under-text attached objects (limit at
  // 3), then the hatching at 10; over the text the attached one, the border
  // and the marker.
  ASSERT_EQ(under.size(), 4u);
  ASSERT_EQ(over.size(), 3u);
  EXPECT_NE(dynamic_cast<HatchingGraphicObject*>(under[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<TextAttachedGraphicObject*>(under[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<TextAttachedGraphicObject*>(under[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<TextAttachedGraphicObject*>(over[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<BorderGraphicObject*>(over[1].get()), nullptr);
  // The list holds the one reference to each object, so dropping the list frees them.
  for (const auto& object : under) EXPECT_EQ(object->reference_count(), 1);

  // The cross-hatch of items 3..5 got its one content piece before it closed.
  const auto* cross = dynamic_cast<HatchingGraphicObject*>(under[0].get());
  EXPECT_EQ(cross->hatch_kind(), F::kCrossHatch);
  ASSERT_EQ(cross->rects().size(), 1u);
  // Items 3 to 5 give x = 3 * 8 = 24 and a width of 2 * 8 = 16.
  EXPECT_EQ(cross->rects()[0], wxRect(24, 0, 16, 16));
  EXPECT_EQ(cross->get_limit().at.item(), 3);

  // The hatch of items 10..20 covers lead and tail too: line 0's content
  // from item 10, its tail filler, line 1's lead and its content up to the
  // marker (19), then the rest up to 20; nothing after its end limit.
  const auto* hatch = dynamic_cast<HatchingGraphicObject*>(under[3].get());
  ASSERT_NE(hatch, nullptr);
  // The last two pieces are items 16 to 19 (24 pixels) and item 19 alone (8 pixels). The marker's
  // limit cuts the hatched span in two although the hatching itself runs on to 20.
  const std::vector<wxRect> expected = {wxRect(80, 0, 48, 16), wxRect(128, 0, 32, 16), wxRect(0, 16, 0, 16),
                                        wxRect(0, 16, 24, 16), wxRect(24, 16, 8, 16)};
  EXPECT_EQ(hatch->rects(), expected);

  // The marker at 19 (line 1, x 24): a one-pixel bar and, at its top, a line
  // from the line's start to just before the bar.
  const auto* marker = dynamic_cast<MarkerGraphicObject*>(over[2].get());
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->bar(), wxRect(24, 16, 1, 16));
  EXPECT_EQ(marker->line(), wxRect(0, 16, 24, 1));
  EXPECT_EQ(marker->get_style(), SAnnotationStyle()) << "the marker keeps its style apart";
  EXPECT_EQ(marker->own_style().line, kRed);
  int part = 0;
  EXPECT_TRUE(marker->hit_test(wxPoint(24, 20), part));
  EXPECT_EQ(part, MarkerGraphicObject::kPartBar);
  EXPECT_TRUE(marker->hit_test(wxPoint(3, 16), part));
  EXPECT_EQ(part, MarkerGraphicObject::kPartLine);
  EXPECT_FALSE(marker->hit_test(wxPoint(3, 17), part));
  wxRect bounds;
  marker->get_bounds(bounds);
  // The smallest rectangle around both parts: the line covers x 0 to 24 and the bar adds one more
  // pixel, so the width is 25.
  EXPECT_EQ(bounds, wxRect(0, 16, 25, 16));

  // A new computation releases the old objects.
  const AnnotationGraphicObjectPtr kept = under[3];
  // The copied pointer keeps the hatching alive through the next computation. A count of 1
  // afterwards shows that the presenter has given up its own reference.
  presenter.set_stale();
  presenter.present(0, 2, items, {}, {});
  EXPECT_TRUE(presenter.get_graphic_objects(true).empty());
  EXPECT_EQ(kept->reference_count(), 1);
}

TEST(AnnotationsPresenter, PresentedItemsBecomeLimitsWithTheirPartsAddedApart) {
  class Recording final : public AnnotationProvider::Colorizer {
   public:
    std::vector<SAnnotationLimit> seen;
    void colorize(const SAnnotationLimit& limit, SAnnotationStyle&) override { seen.push_back(limit); }
    ColourLayer::SParameters get_layer_parameters() override { return {}; }
  } colorizer;
  StandInOrderer orderer(0, 1);
  Presenter presenter;
  set_up(presenter, orderer, colorizer);
  // The first run is 3.5 items long from data item 7. The second is filler of 2 items and 0x9000 /
  // 0x10000 = 0.5625 of one, with 4 as its second key.
  const std::vector<SPresentedItems> items = {{7, (3 << 16) | 0x8000, 0},
                                              {SPresentedItems::kFiller, (2 << 16) | 0x9000, 4}};
  presenter.present(2, 1, items, {}, {});
  struct Seen {
    int64_t at;
    uint8_t is_start, is_end;
    int64_t first_key, second_key;
  };
  // Positions start at item 2, the first argument of present. Adding 3 items and 0x8000 gives 5.5,
  // where the first run ends before the second starts. Adding 2 items gives 7, and the fractions
  // make 0x11000, cut to 0x1000; a plain sum would have reached item 8.
  const std::vector<Seen> expected = {{2 << 16, 1, 0, 7, 0},
                                      {(5 << 16) | 0x8000, 0, 1, 7, 0},
                                      {(5 << 16) | 0x8000, 1, 0, -1, 4},
                                      // 0x8000 + 0x9000 does not carry into the item index.
                                      {(7 << 16) | 0x1000, 0, 1, -1, 4}};
  // Two limits for each of the two runs and one closing limit make five. The assertion ends the
  // test on any other number, since the loop indexes into seen.
  ASSERT_EQ(colorizer.seen.size(), expected.size() + 1) << "and the closing limit";
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const SAnnotationLimit& l = colorizer.seen[i];
    EXPECT_EQ(l.at.value, expected[i].at);
    EXPECT_EQ(l.is_start, expected[i].is_start);
    EXPECT_EQ(l.is_end, expected[i].is_end);
    EXPECT_EQ(l.info.first_key, expected[i].first_key);
    EXPECT_EQ(l.info.kind, Presenter::kPresentedItemKind);
    EXPECT_EQ(l.info.second_key, expected[i].second_key);
    EXPECT_EQ(l.data_position, -1);
  }
  const SAnnotationLimit& closing = colorizer.seen.back();
  EXPECT_EQ(closing.info.kind, Presenter::kClosingLimitKind);
  EXPECT_EQ(closing.is_start, 1);
  EXPECT_EQ(closing.at.value, (7 << 16) | 0x1000) << "at the last position";
}
