// The combined change list and text store: the text of an impoverished
// input together with the change list that leads from its parent text to
// it, built without copying the parent.
//
// The text is a sequence of segments, each a run of positions of one source
// text or of the store's own replacement text; the change list is a
// sequence of selections, each a run of consecutive changes of one source
// change list or of the store's own list, with the offset that moves their
// side-1 positions into the combined text. Both are found by binary search.
// Filled once, then only read: the store itself changes nothing when read,
// so its text is as safe to read from several threads as its sources are (a
// file's enumerator is not), and its change lists are safe from several
// threads when made by shared_changes. The lists it hands out are the
// caller's to delete.
#pragma once

#include <cstdint>

#include "diff/seq/seq_change_list.h"
#include "diff/seq/seq_input.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_editor.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel::Differentiation::Seq {

class CombinedChangesListAndTextStore final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // One segment: it begins where the previous one ends (0 for the first)
  // and covers combined_end minus that begin positions of its source from
  // source_begin on.
  struct STextSelection {
    int32_t source;  // index in the source texts; -1: the own text
    uint64_t source_begin;
    uint64_t combined_end;
  };
  // One selection of consecutive changes of one list.
  struct SChangesSelection {
    int32_t source;     // index in the source lists; -1: the own changes
    int64_t offset;     // added to the side-1 begin and end of each change
    uint32_t first_index;
    uint32_t cumulative_count;  // changes up to and including this selection
  };

  // The combined change list as a read-only change list. One made with
  // `locking` guards its lookup cache with its own critical section, so that
  // several threads may share it; the other serves one thread. Holds a
  // reference to the store.
  class ChangeSelectionList final : public IChangeListConst {
   public:
    ChangeSelectionList(CombinedChangesListAndTextStore& store, bool locking);
    ChangeSelectionList(const ChangeSelectionList&) = delete;
    ChangeSelectionList& operator=(const ChangeSelectionList&) = delete;
    ~ChangeSelectionList() override = default;

    // Change k of the combined list; an index past the end raises
    // QEL_ERR_INCONSISTENT.
    SChange item(uint32_t index) const override;
    uint32_t count() const override { return store_->change_count_; }
    bool is_locking() const { return locking_; }

   private:
    SChange lookup(uint32_t index, uint32_t& last_index, uint32_t& last_selection) const;

    QelSmartPtr<CombinedChangesListAndTextStore> store_;
    bool locking_;
    mutable QelCriticalSection lock_;
    // The last index asked and its selection; all bits set at first.
    mutable uint32_t last_index_ = kNoIndex;
    mutable uint32_t last_selection_ = kNoIndex;
  };

  static constexpr uint32_t preferred_read_size = 0x4000;

  CombinedChangesListAndTextStore();
  CombinedChangesListAndTextStore(const CombinedChangesListAndTextStore&) = delete;
  CombinedChangesListAndTextStore& operator=(const CombinedChangesListAndTextStore&) = delete;

  // The text.
  bool is_aligned() const override { return true; }
  // The piece of the segment's source at the position, trimmed to the
  // segment; an empty piece and offset 0 at or past the end.
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  // Units copied straight from the sources, segment after segment.
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  uint32_t get_block_size() const override { return preferred_read_size; }
  uint64_t get_length() const override { return length_; }
  // The encoding of source text 0 (raw bytes without one).
  uint32_t get_encoding() const override;

  // Building. The sources replace the earlier ones; the texts are held by
  // reference, a change list whose `owned` flag is set is deleted with the
  // store (or when replaced), and the space that lends a list it keeps is
  // held as long as the list is, so that lists handed out by the store never
  // outlive what they read.
  struct SSource {
    QelTextEnumerator* text = nullptr;
    const IChangeListConst* changes = nullptr;
    bool owned = false;
    ICoordinateSpace* lender = nullptr;
  };
  void set_sources(const SSource* sources, uint32_t n);
  // Appends [range.start, range.end) of a source (-1: the own text),
  // extending the last segment when it continues it; the range's length.
  uint64_t append_segment(int32_t source, const SRange1& range);
  // Appends a change: with source -1 its replacement text goes to the end of
  // the own text and the change to the own list (index is then its index
  // there); otherwise the source's side-1 range of the change is appended
  // and the change is change `index` of that source's list, moved by the
  // difference of their side-1 begins. Raises QEL_ERR_INCONSISTENT for a
  // source or index that is not there.
  void append_change(int32_t source, uint32_t index, const SChange& change, const QelDescStr& replacement);

  // Forgets the segments, the selections and the own text and changes (the
  // sources stay).
  void clear_content();

  // Coordinate-space support: (0, 0, length of source text 0, length).
  void covered_range(uint64_t out[4]) const;
  // New lists over the combined changes, the caller's to delete: unlocked,
  // and locked for use from several threads.
  ChangeSelectionList* changes() { return new ChangeSelectionList(*this, false); }
  ChangeSelectionList* shared_changes() { return new ChangeSelectionList(*this, true); }

  uint32_t change_count() const { return change_count_; }
  uint32_t segment_count() const { return segments_.count(); }
  uint32_t selection_count() const { return selections_.count(); }
  const STextSelection& segment(uint32_t i) const { return *segments_.item(i); }
  const SChangesSelection& selection(uint32_t i) const { return *selections_.item(i); }
  const TChangeList& own_changes() const { return own_changes_; }
  Qel::GapBufferTextEditor& own_text() const { return *own_text_; }

 private:
  ~CombinedChangesListAndTextStore() override;

  void release_sources();
  // The first segment whose end is past the position; the count when none.
  uint32_t segment_at(uint64_t position) const;
  QelTextEnumerator& source_text(int32_t source) const;
  const IChangeListConst& source_changes(int32_t source) const;

  TChangeList own_changes_;
  QelSmartPtr<Qel::GapBufferTextEditor> own_text_;
  CombStorage<QelTextEnumerator::Ptr> source_texts_;
  CombStorageS<const IChangeListConst*> source_changes_;
  CombStorageS<uint8_t> owned_changes_;
  CombStorage<CoordinateSpacePtr> lenders_;
  CombStorageS<STextSelection> segments_;
  uint64_t length_ = 0;
  CombStorageS<SChangesSelection> selections_;
  uint32_t change_count_ = 0;
};

using CombinedStorePtr = QelSmartPtr<CombinedChangesListAndTextStore>;

}  // namespace Qel::Differentiation::Seq
