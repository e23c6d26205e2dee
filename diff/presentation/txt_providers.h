#pragma once
// The interfaces a view of the text library reads and the plain providers of
// a view that nothing places.
//
// A view reads its bytes from a `DataProvider`, learns which data fill its
// visual lines from a `PlacementProvider` (an `AnnotationProvider` adds the
// annotation limits of the presented range), and keeps places as
// `PermanentVisualCoordinate`s that the provider creates and resolves. Visual
// positions are items with 16 fractional bits (`SVisualPosition`); a view
// that nothing places uses `NoAnnotationProvider`, whose visual positions
// are the data positions.
//
// The placer's side provider (`TextsPlacer::RenderedFilePortion`), the hex
// editor's presentation grid and the annotations presenter meet here:
//   - the grid asks `get_presented_items` for a window {first item, end item
//     = min(first + visible, visual length), window end = first + visible},
//     reads data for the pushed runs whose first position is not all ones and
//     whose folded length is 0, and registers itself as placement listener
//     (a `DataProvider::DataEvents`) and annotation listener;
//   - when `follows_data_one_to_one` answers false the grid repaints
//     everything on a change instead of the changed range;
//   - the fold margin folds and unfolds through the provider's
//     `ContractionsHandler` part.
// Everything here runs in the GUI thread.
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include <wx/object.h>

#include "diff/presentation/txt_annotation_limits.h"
#include "foundation/core/qel_array.h"
#include "foundation/core/qel_range.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

namespace Qel::Text {

struct LinesProperties;

// One run of placed items: the data position of its first item (all ones
// for a filler, where only other files have content), its visual height in
// items with 16 fractional bits, and, for a folded block, the block's data
// length (0 for content and fillers).
struct SPresentedItems {
  static constexpr uint64_t kFiller = ~uint64_t(0);
  uint64_t first_data_position = 0;
  int64_t height = 0;
  uint64_t folded_length = 0;
  friend bool operator==(const SPresentedItems&, const SPresentedItems&) = default;
};

// A window of the common visual axis, in items: [first_item, end_item) is
// what is presented (the end never past the visual length); window_end is
// first + the visible items, which may lie beyond the data. The last two
// words are the grid's (0 and its bytes per line); providers do not read
// them.
struct SPlacementRequest {
  uint64_t first_item = 0;
  uint64_t end_item = 0;
  uint64_t window_end = 0;
  uint64_t reserved = 0;
  uint64_t bytes_per_line = 0;
};

// A change of a file's folded (or wrapped) positions: [start, start +
// old_length) became [start, start + new_length).
struct SWrappingChange {
  uint64_t start = 0;
  uint64_t old_length = 0;
  uint64_t new_length = 0;
  friend bool operator==(const SWrappingChange&, const SWrappingChange&) = default;
};

// The source of the bytes a view shows. Operations in this order: add and
// remove a listener, read, length, replace. The base ignores listeners.
class DataProvider {
 public:
  // Told when [start, start + length) was replaced by new_length bytes.
  class DataEvents {
   public:
    virtual void data_changed(uint64_t start, uint64_t length, uint64_t new_length) = 0;

   protected:
    ~DataEvents() = default;
  };

  virtual ~DataProvider() = default;
  virtual void add_data_listener(DataEvents* /*listener*/) {}
  // Whether the listener was registered (the base: never).
  virtual bool remove_data_listener(DataEvents* /*listener*/) { return false; }
  // Exactly `count` bytes at `position` into `buffer`.
  virtual void read(uint64_t position, uint32_t count, uint8_t* buffer) = 0;
  virtual uint64_t get_length() = 0;
  // Replaces [position, position + length) by the bytes of `data`.
  virtual void replace(uint64_t position, uint64_t length, const std::vector<uint8_t>& data) = 0;
};

// Empty data: length 0, reads and replacements do nothing, listeners are
// ignored.
class NoDataProvider final : public DataProvider {
 public:
  void read(uint64_t, uint32_t, uint8_t*) override {}
  uint64_t get_length() override { return 0; }
  void replace(uint64_t, uint64_t, const std::vector<uint8_t>&) override {}
};

// A place of a view that a placement provider creates and resolves:
// reference-counted (starts at 0; the last release deletes it) and compared
// in visual order.
class PermanentVisualCoordinate : public wxObject, public Qel::RefCounted<PermanentVisualCoordinate> {
 public:
  void add_reference() const { ref_add(); }
  // True when this call deleted the coordinate.
  bool release() const { return ref_release(); }
  int32_t reference_count() const { return ref_load(); }

  // Its data position in the file of the provider that made it.
  virtual uint64_t get_position() const = 0;
  // Negative, 0 or positive as this coordinate lies before, at or after the
  // other one.
  virtual int compare(const PermanentVisualCoordinate& other) const = 0;

  ~PermanentVisualCoordinate() override = default;

 protected:
  PermanentVisualCoordinate() = default;

  wxDECLARE_ABSTRACT_CLASS(PermanentVisualCoordinate);
};

using VisualCoordinatePtr = QelSmartPtr<PermanentVisualCoordinate>;

// The coordinate of an unplaced view: a fixed data position, compared by
// position (-1, 0 or 1) with any other coordinate.
class TrivialVisualCoordinate final : public PermanentVisualCoordinate {
 public:
  explicit TrivialVisualCoordinate(uint64_t position = 0) : m_position(position) {}
  uint64_t get_position() const override { return m_position; }
  int compare(const PermanentVisualCoordinate& other) const override {
    const uint64_t p = other.get_position();
    return m_position < p ? -1 : (m_position > p ? 1 : 0);
  }

 private:
  uint64_t m_position;

  wxDECLARE_DYNAMIC_CLASS(TrivialVisualCoordinate);
};

// The placer's face to its providers: the file keys it places.
class PlacementCoordinator {
 public:
  virtual void get_files(const uint32_t*& keys, uint32_t& count) const = 0;

 protected:
  ~PlacementCoordinator() = default;
};

// Folding and highlighting of stretches of a file, for the fold margin.
class ContractionsHandler {
 public:
  // Folds a data range into a block of `height`; answers the height given.
  virtual uint64_t contract(const SRange1<uint64_t>& range, uint64_t height) = 0;
  // Unfolds the block at a data position.
  virtual void expand(uint64_t position) = 0;
  virtual void highlight(const SRange1<uint64_t>& range) = 0;
  virtual void clear_highlight() = 0;

 protected:
  ~ContractionsHandler() = default;
};

// Sets an owner's suspended flag for a scope and restores the previous value
// (also when an exception passes); the owner's set_suspended answers the
// previous value.
template <class Owner>
class ScopedSuspension {
 public:
  explicit ScopedSuspension(Owner& owner) : m_owner(owner), m_previous(owner.set_suspended(true)) {}
  ~ScopedSuspension() { m_owner.set_suspended(m_previous); }
  ScopedSuspension(const ScopedSuspension&) = delete;
  ScopedSuspension& operator=(const ScopedSuspension&) = delete;

 private:
  Owner& m_owner;
  bool m_previous;
};

// Told when the annotation limits of a file changed over a data range; the
// flag is 1 for the volatile (changeable) limits only.
class IAnnotationsLimitsEvolutions {
 public:
  virtual void limits_changed(uint32_t file_key, const SRange1<uint64_t>& range, uint32_t flag) = 0;

 protected:
  ~IAnnotationsLimitsEvolutions() = default;
};

// Told when the folded (or wrapped) positions of a file changed; answers the
// height the changed stretch now presents (a listener with nothing to add
// answers change.new_length).
class IWrappingEvolutions {
 public:
  virtual uint64_t wrapping_changed(uint32_t file_key, const SWrappingChange& change) = 0;

 protected:
  ~IWrappingEvolutions() = default;
};

// Places data items into visual items. Operations in this order: 1 the
// coordinator, 2 the lines properties, 3 the data provider, 4 and 5 the
// placement listeners (told of every change of the placement as a
// replacement of visual items), 6 the presented items, 7 to 9 coordinates
// from per-file positions, a data position and a visual position, 10 the
// visual position of a coordinate, 11 the visual length, 12 whether there
// are associations; then the one-to-one query.
class PlacementProvider {
 public:
  using PlacementListener = DataProvider::DataEvents;
  // One data position per placed file, in role order.
  using FilePositions = std::shared_ptr<const std::vector<uint64_t>>;

  virtual ~PlacementProvider() = default;
  // Null when nothing places the provider.
  virtual PlacementCoordinator* get_placement_coordinator() = 0;
  // Null when nothing maps the provider's data.
  virtual const LinesProperties* get_lines_properties() = 0;
  virtual DataProvider* get_data_provider() = 0;
  virtual void add_placement_listener(PlacementListener* listener) = 0;
  virtual bool remove_placement_listener(PlacementListener* listener) = 0;
  // Pushes the runs that fill the request's items in visual order; `out` is
  // the placement result (0).
  virtual void get_presented_items(const SPlacementRequest& request, ICollectionPush<SPresentedItems>& push,
                                   int32_t& out) = 0;
  virtual VisualCoordinatePtr create_coordinate(const FilePositions& positions) = 0;
  // mode 1 takes the start of the visual item that holds the position;
  // `inexact`, when given, tells that the coordinate does not stand exactly
  // at the request.
  virtual VisualCoordinatePtr create_coordinate_at_data(uint64_t position, int32_t mode, uint8_t select_start,
                                                        bool* inexact) = 0;
  virtual VisualCoordinatePtr create_coordinate_at_visual(SVisualPosition position, uint8_t select_start,
                                                          bool* inexact) = 0;
  virtual SVisualPosition get_visual_position(const PermanentVisualCoordinate& coordinate) = 0;
  // The length of the visual axis in items.
  virtual uint64_t get_visual_length() = 0;
  virtual bool has_associations() = 0;
  // True when visual items are the data items one for one, so that a change
  // of data only needs the changed range repainted.
  virtual bool follows_data_one_to_one() = 0;
};

// A placement provider with annotations: operations 13 and 14 the
// annotation listeners, 15 the limits of the last presented range.
class AnnotationProvider : public PlacementProvider {
 public:
  // Gives limits their styles (txt_annotation_style.h).
  class Colorizer;

  // Told when annotations of [position, position + length) (visual items)
  // changed; volatile_only when only the changeable ones did.
  class AnnotationsEvents {
   public:
    virtual void annotations_changed(uint64_t position, uint64_t length, bool volatile_only) = 0;

   protected:
    ~AnnotationsEvents() = default;
  };

  virtual void add_annotation_listener(AnnotationsEvents* listener) = 0;
  virtual bool remove_annotation_listener(AnnotationsEvents* listener) = 0;
  // Set 0: the limits that go with the placement; set 1 (volatile): the
  // changeable ones. Pushed in increasing visual position.
  virtual void get_annotation_limits(bool volatile_set, ICollectionPush<SAnnotationLimit>& push) = 0;
};

// The placement of a view that nothing places: one presented run per
// request, visual positions equal to data positions, trivial coordinates
// that never move, no annotations. It listens to its data only while it has
// placement listeners, and forwards every data change to them.
class NoAnnotationProvider final : public AnnotationProvider, public DataProvider::DataEvents {
 public:
  // The data provider is not owned (null: empty data).
  explicit NoAnnotationProvider(DataProvider* data);
  ~NoAnnotationProvider() override;
  NoAnnotationProvider(const NoAnnotationProvider&) = delete;
  NoAnnotationProvider& operator=(const NoAnnotationProvider&) = delete;

  PlacementCoordinator* get_placement_coordinator() override { return nullptr; }
  const LinesProperties* get_lines_properties() override { return nullptr; }
  DataProvider* get_data_provider() override { return m_data; }
  // Shows another data provider (null: empty data); while it has listeners
  // the provider moves its own registration to the new data.
  void set_data_provider(DataProvider* data);
  void add_placement_listener(PlacementListener* listener) override;
  bool remove_placement_listener(PlacementListener* listener) override;
  // One run {first item, (min(end item, length) - first item) << 16, 0}; a
  // first item at or past the data length presents height 0.
  void get_presented_items(const SPlacementRequest& request, ICollectionPush<SPresentedItems>& push,
                           int32_t& out) override;
  // The first file's position (0 without positions).
  VisualCoordinatePtr create_coordinate(const FilePositions& positions) override;
  VisualCoordinatePtr create_coordinate_at_data(uint64_t position, int32_t mode, uint8_t select_start,
                                                bool* inexact) override;
  // A coordinate at visual position p << 16 stands at data position p.
  VisualCoordinatePtr create_coordinate_at_visual(SVisualPosition position, uint8_t select_start,
                                                  bool* inexact) override;
  // The coordinate's data position << 16.
  SVisualPosition get_visual_position(const PermanentVisualCoordinate& coordinate) override;
  uint64_t get_visual_length() override { return m_data->get_length(); }
  bool has_associations() override { return false; }
  bool follows_data_one_to_one() override { return true; }

  void add_annotation_listener(AnnotationsEvents*) override {}
  bool remove_annotation_listener(AnnotationsEvents*) override { return false; }
  void get_annotation_limits(bool, ICollectionPush<SAnnotationLimit>&) override {}

  void data_changed(uint64_t start, uint64_t length, uint64_t new_length) override;

 private:
  NoDataProvider m_no_data;
  DataProvider* m_data;
  std::unordered_set<PlacementListener*> m_listeners;
};

}  // namespace Qel::Text
