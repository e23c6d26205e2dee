#pragma once
// What a colorizer makes of one annotation limit, and the colour layers the
// annotations presenter composes background colours with.
//
// A view asks its colorizer (`AnnotationProvider::Colorizer`, the binary
// comparison document in this system) for the `SAnnotationStyle` of every
// limit it presents: colours, a layer and slot, flags that say what the
// presenter does with the limit (tabled in `AnnotationFlags`), and the kind
// of margin annotation. `ColourLayer` is a stack of layers of n colour
// slots each, composed from the top down by alpha; the presenter keeps one
// for the content background, one for the lead and tail of each line and
// one overlay of 4 slots. The presenter itself and the graphic objects draw
// and so live in diff/gui/.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/presentation/txt_annotation_limits.h"
#include "diff/presentation/txt_providers.h"
#include "foundation/text/qel_codecs.h"

namespace Qel::Text {

// The bits of `SAnnotationStyle::flags`.
namespace AnnotationFlags {
// Text-attached objects at a start limit: two under the text, one over it.
inline constexpr uint32_t kTextAttachedUnderA = 0x0001;
inline constexpr uint32_t kTextAttachedUnderB = 0x0002;
inline constexpr uint32_t kTextAttachedOver = 0x0004;
// A hatching object at a start limit (under the text): 0x0008 alone or with
// 0x8000 hatches one way, 0x8000 alone cross-hatches.
inline constexpr uint32_t kHatch = 0x0008;
inline constexpr uint32_t kCrossHatch = 0x8000;
inline constexpr uint32_t kHatchKind = kHatch | kCrossHatch;
// With kSetColour the colour goes to the overlay: these bits under
// kOverlayMask select slot 1, 0, 3 and 2.
inline constexpr uint32_t kOverlaySlot1 = 0x0020;
inline constexpr uint32_t kOverlaySlot0 = 0x0040;
inline constexpr uint32_t kOverlaySlot3 = 0x0060;
inline constexpr uint32_t kOverlaySlot2 = 0x40000;
inline constexpr uint32_t kOverlayMask = 0x40060;
// Push (start limit) or pop (end limit) the style's layer on both
// background layers.
inline constexpr uint32_t kPushLayer = 0x0080;
// Set the style's background colour (transparent at an end limit).
inline constexpr uint32_t kSetColour = 0x0100;
// A border object at a start limit (over the text).
inline constexpr uint32_t kBorder = 0x0200;
// A marker object at the limit's own position (over the text), shaped by
// the three bits after it: a line after the bar, before it, at its top.
inline constexpr uint32_t kMarker = 0x0800;
inline constexpr uint32_t kMarkerLineAfter = 0x1000;
inline constexpr uint32_t kMarkerLineBefore = 0x2000;
inline constexpr uint32_t kMarkerLineAtTop = 0x4000;
// The annotation also covers each line's tail filler / lead rectangle: its
// graphic objects receive those pieces, and a content colour is also set on
// the lead/tail layer.
inline constexpr uint32_t kCoversTail = 0x10000;
inline constexpr uint32_t kCoversLead = 0x20000;
inline constexpr uint32_t kCoversLeadOrTail = kCoversTail | kCoversLead;
// Any of these makes a style "graphic".
inline constexpr uint32_t kGraphic = 0x8a0f;
}  // namespace AnnotationFlags

inline const QelColour kTransparentColour{0, 0, 0, 0};

// The style of one limit. A default style has every colour transparent, no
// layer and slot (-1), no flags and no margin annotation (kind 0).
struct SAnnotationStyle {
  QelColour background = kTransparentColour;
  // Carried for the views; the presenter does not read it.
  QelColour text = kTransparentColour;
  // Pen and brush of the graphic objects.
  QelColour line = kTransparentColour;
  int32_t layer = -1;
  int32_t slot = -1;
  uint32_t flags = 0;
  // 0: no margin annotation; 200 and above are dropped outside the view.
  uint32_t margin_kind = 0;

  bool is_graphic() const { return (flags & AnnotationFlags::kGraphic) != 0; }
  friend bool operator==(const SAnnotationStyle&, const SAnnotationStyle&) = default;
};

// A margin annotation of a view line: the style and the limit it came from
// (the binary document's fold margin reads both).
struct SMarginAnnotation {
  SAnnotationStyle style;
  SAnnotationLimit limit;
};

// A stack of colour layers of n slots each. Layers are pushed and popped by
// identifier (they nest: a pop removes the top layer); a colour set for a
// layer is stored in its slot, and `get_colour` composes the slots of the
// stack from the top down. With "pending allowed" a colour set for a layer
// not pushed yet is kept and taken over when the layer is pushed.
class ColourLayer {
 public:
  struct SParameters {
    // Byte 0 has no effect; 1: pending allowed; 2: only the top layer takes
    // part in composition; 3: composition stops at the first slot with a
    // non-zero alpha.
    uint8_t flags[4] = {0, 0, 0, 0};
    int32_t slots = 1;
    friend bool operator==(const SParameters&, const SParameters&) = default;
  };
  struct SLayerIndex {
    // Index of the layer's first colour on the stack, or in the pending area.
    size_t first = 0;
    bool pending = false;
  };

  ColourLayer() = default;
  explicit ColourLayer(const SParameters& parameters) { set_parameters(parameters); }

  // Forgets every layer and takes the new parameters (a slot count below 1
  // counts as 1).
  void set_parameters(const SParameters& parameters);
  const SParameters& parameters() const { return m_parameters; }

  void push_layer(int32_t id);
  // Removes id's index entry and the top layer. Nothing when the stack is
  // empty.
  void pop_layer(int32_t id);
  // A slot outside 0 .. n - 1 is ignored.
  void set_colour(int32_t id, int32_t slot, const QelColour& colour);
  // The composition of the stack (transparent when nothing shows); out_id
  // and out_slot (optional) name the deepest slot that took part, -1 when
  // none did.
  void get_colour(QelColour& out, int32_t* out_id = nullptr, int32_t* out_slot = nullptr) const;
  void reset();

  size_t depth() const { return m_ids.size(); }
  size_t pending_layers() const;

 private:
  size_t slots() const { return size_t(m_parameters.slots); }

  SParameters m_parameters;
  std::vector<QelColour> m_stack;
  std::vector<int32_t> m_ids;
  std::vector<QelColour> m_pending;
  std::vector<int32_t> m_pending_ids;  // -1: a freed entry
  // The index from layer identifier to its entry: a flat list searched
  // from its end (layers are few and the latest is the likeliest), kept
  // between computations so that pushes allocate nothing once warm.
  struct SIndexed {
    int32_t id;
    SLayerIndex entry;
  };
  std::vector<SIndexed> m_index;
  SLayerIndex* find(int32_t id);
  void forget(int32_t id);
};

// Gives each annotation limit its style, and the layer parameters of the
// two background layers of the presenter.
class AnnotationProvider::Colorizer {
 public:
  // `style` comes in as a default style.
  virtual void colorize(const SAnnotationLimit& limit, SAnnotationStyle& style) = 0;
  virtual ColourLayer::SParameters get_layer_parameters() = 0;

 protected:
  ~Colorizer() = default;
};

}  // namespace Qel::Text
