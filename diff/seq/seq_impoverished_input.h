// The impoverished text input: a file's text in which zones are reduced
// (what lies outside a zone's subset of ranges is removed) or would be
// replaced by the content of other inputs, built on preparation into a
// combined change list and text store. The input is its own coordinate
// space: every impoverished position leads back to the parent text through
// the store's change list.
//
// Impoverishments form a tree (the last of the list is the root; `child`
// is applied inside a zone, `next` beside it). Filters and replacement
// sources are carried but yield nothing yet: a level with a filter and no
// replacement source gives no change.
#pragma once

#include <cstdint>
#include <memory>

#include "diff/seq/seq_combined_store.h"
#include "diff/seq/seq_filtered_input.h"
#include "diff/seq/seq_input.h"
#include "diff/seq/seq_text_subset.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

// One impoverishment: a zone of the parent text and what happens to it.
struct STextImpoverishment {
  QelSmartPtr<Qel::TextFilter> filter;
  // Key of the replacement source that gives the zone's changes; -1: the
  // parent's own changes.
  int32_t key = -1;
  uint64_t zone_begin = 0;
  // All bits set: the end of the text (its length once first prepared).
  uint64_t zone_end = kNoPosition;
  int32_t child = -1;  // impoverishment applied inside this one
  int32_t next = -1;   // next impoverishment at the same level
  uint8_t restricted = 0;  // the zone keeps only the ranges of `subset`
  TextSubset subset;
};

// An input giving the changes of the zones of one key.
struct SReplacementSource {
  int32_t key = -1;
  QelSmartPtr<TextSeqInput> input;
};

// Builds the impoverished text and its change list into the store.
class TextImpoverisher {
 public:
  // A pending request: a change (parent positions on side 0, impoverished
  // positions on side 1), its replacement text, the store source the
  // replacement comes from (-1: its own text) and the change's index there.
  struct SChangeWithReplacementSource {
    SChange change;
    QelDescStr replacement;
    int32_t source = -1;
    int32_t index = -1;
  };

  // The state of one level (one per impoverishment).
  struct SNextChangeRequest {
    SNextChangeRequest() = default;
    SNextChangeRequest(const SNextChangeRequest&) = delete;
    SNextChangeRequest& operator=(const SNextChangeRequest&) = delete;
    ~SNextChangeRequest() { set_changes(nullptr, false); }

    void set_changes(const IChangeListConst* list, bool owned);
    void push(SChangeWithReplacementSource&& request);
    // The newest pending request; false when none is left.
    bool pop_newest(SChangeWithReplacementSource& out);
    uint32_t pending() const { return held_ + overflow_.count(); }

    TextSubset subset;
    QelSmartPtr<Qel::TextFilter> filter;
    const IChangeListConst* changes = nullptr;
    bool owns_changes = false;
    uint32_t taken = 0;       // changes of `changes` taken so far
    uint32_t gaps_taken = 0;  // gaps of the zone looked at so far
    uint64_t previous_gap_end = 0;
    uint64_t impoverished_position = 0;
    bool set_up = false;

   private:
    static constexpr uint32_t kInline = 4;
    SChangeWithReplacementSource inline_[kInline];
    uint32_t held_ = 0;
    CombStorage<SChangeWithReplacementSource> overflow_;
  };

  TextImpoverisher() = default;
  TextImpoverisher(const TextImpoverisher&) = delete;
  TextImpoverisher& operator=(const TextImpoverisher&) = delete;

  void set_up(const CombStorageC<STextImpoverishment>* impoverishments,
              const CombStorageC<SReplacementSource>* sources, CombinedChangesListAndTextStore* store,
              QelTextEnumerator* parent_text, ICoordinateSpace* parent_space);
  // Builds the store for the range of parent positions once; later calls
  // answer 0 for a range inside the prepared one and
  // QEL_ERR_INCONSISTENT (returned, with its message) for any other.
  // A restricted impoverishment met with several ranges throws
  // QEL_ERR_NOT_SUPPORTED, one whose inner level yields changes
  // QEL_ERR_NOT_IMPLEMENTED.
  [[nodiscard]] int32_t impoverish(const SRange1& range, QelRunnableBreaker* breaker);

  void attach(AlgorithmSpecificInfo* object) { attached_ = object; }
  AlgorithmSpecificInfo* attached() const { return attached_.get(); }
  bool prepared() const { return prepared_ != 0; }
  const SRange1& prepared_range() const { return prepared_range_; }
  uint32_t level_count() const { return level_count_; }
  const SNextChangeRequest& level(uint32_t i) const { return levels_[i]; }

 private:
  int32_t set_up_level(int32_t index, const TextSubset& subset, QelRunnableBreaker* breaker);
  // Puts the level's next request in its queue; false when it yields none.
  bool yield(int32_t index);
  const STextImpoverishment& impoverishment(int32_t index) const;
  SNextChangeRequest& level_state(int32_t index);

  const CombStorageC<STextImpoverishment>* impoverishments_ = nullptr;
  const CombStorageC<SReplacementSource>* sources_ = nullptr;
  CombinedStorePtr store_;
  QelTextEnumerator::Ptr parent_text_;
  CoordinateSpacePtr parent_space_;
  QelSmartPtr<AlgorithmSpecificInfo> attached_;
  SRange1 prepared_range_{0, 0};
  uint8_t prepared_ = 0;
  std::unique_ptr<SNextChangeRequest[]> levels_;
  uint32_t level_count_ = 0;
};

class TextImpoverishmentSeqInput final : public TextSeqInput, public ICoordinateSpace {
 public:
  TextImpoverishmentSeqInput();

  // One count for the input and its coordinate-space face.
  void add_reference() override { Input::add_reference(); }
  bool release() override { return Input::release(); }
  uint32_t count() const override { return Input::count(); }

  QelTextEnumerator::Ptr get_text() override { return QelTextEnumerator::Ptr(store_.get()); }
  uint32_t item_width() override { return item_width_; }
  CoordinateSpacePtr get_coordinate_space() override { return CoordinateSpacePtr(this); }

  void set_source(Input* source) override;
  // Takes the text's encoding and unit size, keeps it as the parent text and
  // makes `parent` the parent of this space.
  void set_text(QelTextEnumerator* text, ICoordinateSpace* parent) override;
  void set_association(uint32_t, AlgorithmSpecificInfo*) override {}
  uint32_t input_kind() override { return 1; }
  QelSmartPtr<TextSeqInput> clone() override { return dynamic_cast<TextSeqInput*>(create_same_class()); }
  // Prepares the source first, then builds the text once for `range` of
  // the parent's positions; the breaker goes on to the replacement sources.
  void prepare(int32_t& result, const SRange1& range, QelRunnableBreaker* breaker) override;

  // Copies both lists into the input (before the first prepare).
  void set_impoverishments(const IArrayConst<STextImpoverishment>& impoverishments,
                           const IArrayConst<SReplacementSource>& sources);
  void set_impoverishments(const STextImpoverishment* impoverishments, uint32_t n,
                           const SReplacementSource* sources = nullptr, uint32_t sources_count = 0);

  // Coordinate space.
  void set_parent(ICoordinateSpace* parent) override { parent_ = parent; }
  CoordinateSpacePtr get_parent() const override { return parent_; }
  // (0, 0, the parent text's length, the impoverished length).
  void covered_range(uint64_t out[4]) const override { store_->covered_range(out); }
  const IChangeListConst* changes() const override { return store_->changes(); }
  bool changes_owned() const override { return true; }
  const IChangeListConst* shared_changes() const override { return store_->shared_changes(); }
  bool is_plain_view() const override { return false; }
  bool is_identity() const override { return false; }
  bool is_derived(bool*) const override { return true; }
  void attach(AlgorithmSpecificInfo* object) override { impoverisher_.attach(object); }

  CombinedChangesListAndTextStore& store() const { return *store_; }
  const TextImpoverisher& impoverisher() const { return impoverisher_; }
  const CombStorageC<STextImpoverishment>& impoverishments() const { return impoverishments_; }
  QelTextEnumerator* parent_text() const { return parent_text_.get(); }
  uint32_t encoding() const { return encoding_; }

 private:
  ~TextImpoverishmentSeqInput() override = default;

  CoordinateSpacePtr parent_;
  CombStorageC<STextImpoverishment> impoverishments_;
  CombStorageC<SReplacementSource> replacement_sources_;
  TextImpoverisher impoverisher_;
  uint32_t item_width_ = 1;
  uint32_t encoding_ = QelEncoding::raw_bytes;
  InputPtr source_;
  QelTextEnumerator::Ptr parent_text_;
  CombinedStorePtr store_;
};

}  // namespace Qel::Differentiation::Seq
