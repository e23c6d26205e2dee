#pragma once
// Folded blocks of a compared file and the mappings they make.
//
// A folded block is a stretch of data that the view shows as a block of a
// fixed height (a line, in practice) until it is expanded. Data positions
// count the file's bytes; folded positions count the bytes outside blocks
// plus each block's height. `FoldedPositions` keeps the blocks of one file,
// maps between data and folded positions, follows the edits of the file and
// reports every change of the folded layout synchronously to its listeners;
// `FoldedTextEnumerator` is the file's text as the folds show it (for the
// wrapper); `FoldedNWrappedPositionMapping` chains the folding and an
// optional wrapping into one mapping from data to visual positions.
//
// A mapping information (`create_info`) caches its last answer and is not
// told of folds, unfolds or edits: make one per request and never keep one
// across a change.
#include <cstdint>

#include "diff/presentation/txt_providers.h"
#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_change_list.h"
#include "diff/seq/seq_views.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_editor.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel::Text {

class FoldedPositions final : public Qel::ITextEditorWatcher {
 public:
  using SChange = Qel::Differentiation::Seq::SChange;
  using Range1 = Qel::SRange1<uint64_t>;
  using Range2 = Qel::SRange2<uint64_t>;
  // The kind of a block: bits 9 to 24 of its flags word; the top bit is kept
  // from the first block a fold replaces.
  static constexpr uint32_t kKindShift = 9, kKindMask = 0xFFFFu << kKindShift, kTopBit = 0x80000000u;

  FoldedPositions();
  ~FoldedPositions();
  FoldedPositions(const FoldedPositions&) = delete;
  FoldedPositions& operator=(const FoldedPositions&) = delete;

  // The file key passed with each change, and the listener of folded-layout
  // changes (may be null).
  void set_file(uint32_t key, IWrappingEvolutions* listener);
  void set_contractions_handler(ContractionsHandler* handler) { m_handler = handler; }
  // While suspended no contractions-handler call is made. Answers the
  // previous value, which the caller restores (also when an exception
  // passes: see Suspension).
  bool set_suspended(bool suspended);
  bool is_suspended() const { return m_suspended; }

  // Adapts the blocks to a file of this length: a splice at the data end
  // (blocks beyond a shorter length go).
  void set_length(uint64_t length);
  // Folds a data range (its end clipped to the data extent) into a block of
  // `height`, merged with every block it touches. Answers the height, or the
  // contractions handler's answer (when not suspended), or the listener's.
  // An empty range: QelError 1003 "folding an empty range".
  uint64_t fold(const Range1& range, uint64_t height, uint32_t kind);
  // Unfolds the block that holds a data position (the last block when the
  // position is at the data end); nothing elsewhere.
  void unfold(uint64_t position);
  // Unfolds every block; answers whether none is left.
  bool unfold_all();
  // Follows an edit of the file: [start, start + length) became new_length
  // bytes. Blocks the edit touches are removed (the handler expands each when
  // not suspended), the later ones move. An edit outside the data: QelError
  // 1003 "trying to splice after end of file".
  void splice(uint64_t start, uint64_t length, uint64_t new_length);
  void on_spliced(Qel::TextEditor* source, Qel::TextRange removed, uint64_t inserted_length) override;

  // Binary search among the block limits of a side (0 data, 1 folded): true
  // with the block's index when [start, end) of the block holds the
  // position, else false with the index of the first block after it.
  bool find_block(int side, uint64_t position, uint32_t& index) const;
  // The text shown for a block: always empty, in the encoding asked for.
  QelDescStr get_block_text(uint32_t index, uint32_t encoding) const;
  // The text of the block that holds a folded position; outside every block
  // QelError 1003 "bad position in get_folded_block_text_at".
  QelDescStr get_folded_block_text_at(uint64_t position, uint32_t encoding) const;

  uint64_t data_extent() const { return m_data_end; }
  uint64_t folded_extent() const { return m_folded_end; }
  uint32_t block_count() const { return m_blocks.count(); }
  // Block i: side 0 its data range, side 1 its folded range.
  SChange block(uint32_t index) const { return m_blocks.item(index); }
  static uint32_t kind_of(const SChange& block) { return (block.flags & kKindMask) >> kKindShift; }
  const Qel::Differentiation::Seq::TChangeList& blocks() const { return m_blocks; }
  // The mapping between data positions (side 0) and folded positions (side
  // 1) over [0, data extent) and [0, folded extent). Subsets made from it
  // reference it and must not outlive the folded positions.
  const Qel::Differentiation::Seq::IAssociationListConst& mapping() const { return m_mapping; }
  // The folded ranges of the blocks (side 1).
  const IObjArrayConst<Range1>& folded_ranges() const { return m_folded_ranges; }
  // A data position outside blocks (or a block's start) as a folded position.
  uint64_t to_folded(uint64_t data_position) const;

  // Sets the suspended flag for a scope and restores the previous value.
  using Suspension = ScopedSuspension<FoldedPositions>;

 private:
  // The blocks as the associations between them, bounded by the extents.
  class MappingView final : public Qel::AtomicCountedList<Qel::Differentiation::Seq::IAssociationListConst> {
   public:
    explicit MappingView(const FoldedPositions& owner) : m_owner(owner) {}
    Range2 item(uint32_t index) const override;
    uint32_t count() const override { return m_owner.m_blocks.count() + 1; }
    Range2& bounds(Range2& out) const override;

   private:
    const FoldedPositions& m_owner;
  };

  // The first block whose end on the side lies after the position.
  uint32_t first_ending_after(int side, uint64_t position) const;
  // Moves the blocks from `first` on by delta on one side.
  void shift_blocks(uint32_t first, int side, int64_t delta);
  void notify_expanded(const uint64_t* starts, uint32_t count);

  Qel::Differentiation::Seq::TChangeList m_blocks;
  MappingView m_mapping;
  Qel::RangeSideArrayOverRangeArrayConst<uint64_t, uint32_t, SChange> m_folded_ranges;
  uint64_t m_data_end = 0;
  uint64_t m_folded_end = 0;
  IWrappingEvolutions* m_listener = nullptr;
  uint32_t m_key = 0;
  bool m_suspended = false;
  ContractionsHandler* m_handler = nullptr;
};

// The text of a file as its folds show it: the bytes outside blocks, and for
// each block its (empty) block text. Positions are folded positions; its
// length is the folded extent. Blocks are read as empty pieces: `read_block`
// inside a block gives the block's text and the offset from its folded
// start, and `next_block_position` steps over it.
class FoldedTextEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // `value` is kept for the presentation (which passes 1).
  FoldedTextEnumerator(QelTextEnumerator* base, const FoldedPositions* folds, uint32_t value = 1);

  // The piece that holds a folded position, at most `count` units from it:
  // a block's text with the offset from the block's folded start, or base
  // text limited to its unfolded stretch with offset 0.
  void read(uint64_t position, uint64_t count, QelDescStr& text, uint64_t& offset);
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  // The units of the unfolded stretches of [position, position + count)
  // (blocks give their texts); units_read tells how many.
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  uint64_t next_block_position(uint64_t position) override;
  uint64_t previous_block_position(uint64_t position) override;
  uint64_t block_start(uint64_t position) override;
  uint64_t get_length() const override { return m_folds->folded_extent(); }
  uint32_t get_encoding() const override { return m_encoding; }
  bool is_aligned() const override { return m_base->is_aligned(); }
  uint32_t value() const { return m_value; }
  // The whole text as one string (the block texts in place of the blocks).
  QelDescStr read_folded_text();

 private:
  // The folded stretch [start, end) that holds the position and, for an
  // unfolded one, its data start (npos for a block).
  void stretch_at(uint64_t position, uint64_t& start, uint64_t& end, uint64_t& data_start) const;

  QelTextEnumerator::Ptr m_base;
  const FoldedPositions* m_folds;
  uint32_t m_value;
  uint32_t m_encoding;
};

// Data positions to visual positions through an optional folding and an
// optional wrapping (each may be null), and back. Results are the four
// bounds of a mapping (source start, target start, source end, target end).
class FoldedNWrappedPositionMapping final : public Qel::PositionalMapping<uint64_t> {
 public:
  // The cache of one request: per direction the last position mapped and its
  // result, and the folding's and the wrapping's own informations.
  class LastMappingInfo final : public Qel::AlgorithmSpecificInfo {
   public:
    LastMappingInfo() = default;
    LastMappingInfo(const LastMappingInfo& other);
    // Copies both results and positions and clones both informations.
    LastMappingInfo* clone() const override;

    uint64_t position[2] = {~uint64_t(0), ~uint64_t(0)};  // [0] forward, [1] backward
    Range2 result[2];
    QelSmartPtr<Qel::MappingCache> folding_info;
    QelSmartPtr<Qel::MappingCache> wrapping_info;

    wxDECLARE_ABSTRACT_CLASS(LastMappingInfo);
  };

  // With the outer-bounds flag the first and third bounds of a forward
  // mapping are the folding's (data stretch) rather than the wrapping's.
  explicit FoldedNWrappedPositionMapping(bool outer_bounds_from_folding = false)
      : m_outer_bounds(outer_bounds_from_folding) {}
  void init(const FoldedPositions* folding, const Qel::PositionalMapping<uint64_t>* wrapping) {
    m_folding = folding;
    m_wrapping = wrapping;
  }
  const FoldedPositions* folding() const { return m_folding; }
  const Qel::PositionalMapping<uint64_t>* wrapping() const { return m_wrapping; }

  // Never the identity, even without folding and wrapping: the placer keeps
  // a side's lines properties pointing at this mapping, so folds made later
  // are seen through it.
  bool is_identity() const override { return false; }
  void new_cache(QelSmartPtr<Qel::MappingCache>& out) const override;
  QelSmartPtr<Qel::MappingCache> create_info() const {
    QelSmartPtr<Qel::MappingCache> out;
    new_cache(out);
    return out;
  }
  // A cache that is not a LastMappingInfo: QelError 1003.
  Range2& map_position(Range2& out, bool forward, uint64_t position, Qel::MappingCache* cache) const override;
  // The folding's associations chained with the wrapping's (either alone
  // when the other is missing; the identity without both): data positions
  // to visual positions, clipped to the zone that covers the range.
  void subset(Qel::AssociationListPtr<uint64_t>& out, bool forward, const Range1& range, Range2& zone,
              Qel::MappingCache* cache) const override;
  // Without folding and wrapping the extent is unknown: QelError 1003.
  Range2& bounds(Range2& out) const override;

 private:

  bool m_outer_bounds;
  const FoldedPositions* m_folding = nullptr;
  const Qel::PositionalMapping<uint64_t>* m_wrapping = nullptr;
};

}  // namespace Qel::Text
