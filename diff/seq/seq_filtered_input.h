// The filtered text input: the outermost input of a file, reading its
// source's text through a filtering enumerator that is also the input's
// coordinate space. No filter is ever set, so the view is transparent:
// same text, same positions, no changes against the parent space.
#pragma once

#include <cstdint>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_input.h"
#include "diff/text/qel_text_filter.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_locks.h"

namespace Qel {

// The counted handle of a text filter.
class TextFilter : public RefCounted<TextFilter> {
 public:
  virtual void add_reference() { ref_add(); }
  // True when this call destroyed the handle.
  virtual bool release() { return ref_release(); }
  virtual uint32_t count() const { return static_cast<uint32_t>(ref_load()); }
  // The filter object itself.
  virtual QelTextFilter* get_text_filter() = 0;
  // A new handle over a copy of the filter, with a count of 0.
  virtual QelSmartPtr<TextFilter> clone() const = 0;

 protected:
  friend class RefCounted<TextFilter>;
  TextFilter() = default;
  // A copy starts with its own count of 0.
  TextFilter(const TextFilter&) = default;
  virtual ~TextFilter() = default;
};

}  // namespace Qel

namespace Qel::Differentiation::Seq {

// A text enumerator over a source text that is at the same time a
// coordinate space over a parent space. Both faces share one count.
class FilteredTextEnumerator final : public QelTextEnumerator,
                                     public ICoordinateSpace,
                                     public Qel::StreamRestartableAlgorithm,
                                     public RefCounted<FilteredTextEnumerator> {
 public:
  FilteredTextEnumerator() = default;

  // One count for both faces.
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }
  uint32_t count() const override { return static_cast<uint32_t>(ref_load()); }

  // Reading: the source text's own answers.
  bool is_aligned() const override;
  void read_piece(uint64_t position, QelDescStr& piece) override;
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  uint32_t get_block_size() const override;
  uint64_t previous_block_position(uint64_t position) override;
  uint64_t next_block_position(uint64_t position) override;
  uint64_t block_start(uint64_t position) override;
  uint64_t get_length() const override;
  uint32_t get_encoding() const override;

  // Coordinate space: the identity over the parent.
  void set_parent(ICoordinateSpace* parent) override { parent_ = parent; }
  CoordinateSpacePtr get_parent() const override { return parent_; }
  // The parent's own range seen twice; (0, 0, all bits, all bits) without
  // a parent.
  void covered_range(uint64_t out[4]) const override;
  const IChangeListConst* changes() const override { return &NullChangeList::shared(); }
  bool changes_owned() const override { return false; }
  const IChangeListConst* shared_changes() const override { return &NullChangeList::shared(); }
  bool is_plain_view() const override { return false; }
  bool is_identity() const override { return true; }
  bool is_derived(bool* flag) const override {
    if (flag) *flag = true;
    return false;
  }
  void attach(AlgorithmSpecificInfo* object) override { attached_ = object; }

  // The restartable face keeps its inert defaults.
  bool stream_query_a(uint32_t, void*) override { return false; }
  bool stream_query_b(uint32_t, void*) override { return false; }
  bool restart(uint64_t) override { return false; }
  bool restart_with_state(uint64_t, const Qel::StreamRestartState&) override { return false; }

  // A new source text empties the piece cache, under its lock.
  void set_source_text(QelTextEnumerator* text);
  QelTextEnumerator* source_text() const { return source_text_.get(); }
  void set_association(uint32_t number, AlgorithmSpecificInfo* object) {
    association_number_ = number;
    association_ = object;
  }
  uint32_t association_number() const { return association_number_; }
  AlgorithmSpecificInfo* association() const { return association_.get(); }
  AlgorithmSpecificInfo* attached() const { return attached_.get(); }
  // Filtered pieces held (diagnostics and tests).
  uint32_t cached_pieces() const;

 private:
  friend class RefCounted<FilteredTextEnumerator>;
  ~FilteredTextEnumerator() override;
  FilteredTextEnumerator(const FilteredTextEnumerator&) = delete;
  FilteredTextEnumerator& operator=(const FilteredTextEnumerator&) = delete;

  // A filtered piece and the associations between its source and its text.
  struct CachedPiece {
    QelDescStr text;
    Qel::AssociationListPtr<uint64_t> associations;
  };

  QelTextEnumerator::Ptr source_text_;
  QelSmartPtr<AlgorithmSpecificInfo> attached_;
  uint32_t association_number_ = 0;
  QelSmartPtr<AlgorithmSpecificInfo> association_;
  CoordinateSpacePtr parent_;
  mutable QelCriticalSection lock_;
  CQELDictionary<uint64_t, CachedPiece> cache_{17};
};

// The outermost input of a file: its source's text through a filtering
// enumerator.
class TextFilteredInput final : public TextSeqInput {
 public:
  TextFilteredInput();

  QelTextEnumerator::Ptr get_text() override { return QelTextEnumerator::Ptr(enumerator_.get()); }
  // The code-unit size of the enumerator's encoding.
  uint32_t item_width() override;
  CoordinateSpacePtr get_coordinate_space() override { return CoordinateSpacePtr(enumerator_.get()); }

  void set_source(Input* source) override;
  void set_text(QelTextEnumerator* text, ICoordinateSpace* parent) override;
  void set_association(uint32_t number, AlgorithmSpecificInfo* object) override {
    enumerator_->set_association(number, object);
  }
  uint32_t input_kind() override { return 2; }
  QelSmartPtr<TextSeqInput> clone() override { return nullptr; }
  // Forwarded to the source; 0 without one.
  void prepare(int32_t& result, const SRange1& range, QelRunnableBreaker* breaker) override;

  FilteredTextEnumerator& enumerator() const { return *enumerator_; }
  Input* source() const { return source_.get(); }

 private:
  ~TextFilteredInput() override = default;

  QelSmartPtr<FilteredTextEnumerator> enumerator_;
  InputPtr source_;
};

}  // namespace Qel::Differentiation::Seq
