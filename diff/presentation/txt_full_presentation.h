#pragma once
// The full presentation of two to four compared files: the one object the
// binary comparison shows its sides through.
//
// It owns per side a data provider over the side's editor, its registration
// with that editor and a line wrapper (used only when wrapping is asked
// for); the placer that aligns the sides on one axis; the folding proposer;
// and the folding annotation sources of the side views: its permanent limits
// provider gives the outer provider's sources (the document's differences,
// links, objects and bookmarks), then the folded blocks and the proposals;
// its volatile provider gives the fold highlight. Every folding feature is
// gated by the foldings flag.
//
// Everything here runs in the GUI thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_merge_controller.h"
#include "diff/presentation/txt_binary_data_provider.h"
#include "diff/presentation/txt_folding_proposer.h"
#include "diff/presentation/txt_text_wrapper.h"
#include "diff/presentation/txt_texts_placer.h"
#include "foundation/concurrency/qel_watched.h"

class QelRunnableBreaker;

namespace Qel::Differentiation::DynamicText {

class TextsFullPresentation final : public TextsPlacer::LimitsProvider,
                                    public Qel::ITextEditorWatcher,
                                    public Text::IAnnotationsLimitsEvolutions {
 public:
  using Range1 = Qel::SRange1<uint64_t>;
  static constexpr uint32_t kMinimalFoldableLines = 3;

  // The fold highlight of the sides.
  class VolatileLimitsProvider final : public TextsPlacer::LimitsProvider {
   public:
    OrderedSource<Text::SAnnotationLimit>* get_annotation_sources(
        uint32_t file_key, const Seq::FileToRoleMapping& roles, const Range1& data_range,
        const Qel::MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) override;
    TextsFullPresentation* owner = nullptr;
  };

  // One side. Destroyed in this order: the wrapper, the registration with
  // the editor, the data provider.
  struct SSide {
    SSide(const SSide&) = delete;
    SSide& operator=(const SSide&) = delete;
    SSide() = default;
    ~SSide() {
      wrapper.reset();
      registration.detach();
    }

    Text::BinaryDataProvider data;
    // The registration's owner word is the side index; the watcher is the
    // presentation.
    QelWatcherBase registration;
    Qel::TextEditor* editor = nullptr;
    std::unique_ptr<Text::TextWrapper> wrapper;
    QelSmartPtr<Text::FoldedTextEnumerator> folded_text;
    QelSmartPtr<QelTextBreaking::Algorithm> line_algorithm;
  };

  TextsFullPresentation();
  ~TextsFullPresentation();
  TextsFullPresentation(const TextsFullPresentation&) = delete;
  TextsFullPresentation& operator=(const TextsFullPresentation&) = delete;

  // Sets the presentation up over the merge controller: one file key, one
  // editor and one segmentation (missing or null: none) per side, in side
  // order. No diff controller: QelError 1007 (the data providers are
  // attached; nothing after that is done).
  void set_up(MergeController& merge, const std::vector<uint32_t>& files, const std::vector<Qel::TextEditor*>& editors,
              const std::vector<SPositionedTextItem::Segmentation*>& segmentations, bool wrap);
  void set_foldings_enabled(bool enabled) { foldings_enabled_ = enabled; }
  bool foldings_enabled() const { return foldings_enabled_; }
  // At least one item per line is kept (a setting of 0 bytes per line
  // would divide by zero).
  void set_line_layout(uint64_t origin, uint64_t items_per_line);
  const Text::SLineLayout& line_layout() const { return line_layout_; }
  void set_outer_limits_provider(TextsPlacer::LimitsProvider* provider) { outer_ = provider; }
  TextsPlacer::LimitsProvider* outer_limits_provider() const { return outer_; }

  // With foldings enabled, computes pending proposals under the breaker;
  // `more` tells whether some are left (always false with foldings off).
  void advance_folding_proposals(int32_t command, bool& more, QelRunnableBreaker* breaker);
  void unfold_all();
  // Folds every proposal of every side, with the items per line as height.
  void fold_all_proposals();
  // True when no folded block of the file's side lies inside or between
  // the ends of [start, end) of the common axis.
  bool is_range_unfolded(uint32_t file_key, const Range1& range);

  // LimitsProvider (permanent).
  OrderedSource<Text::SAnnotationLimit>* get_annotation_sources(
      uint32_t file_key, const Seq::FileToRoleMapping& roles, const Range1& data_range,
      const Qel::MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) override;
  // ITextEditorWatcher: a splice of side i's editor.
  void on_event(QelWatcherBase* record, const QelWatcherEvent& event) override;
  // IAnnotationsLimitsEvolutions: to the placer.
  void limits_changed(uint32_t file_key, const Range1& range, uint32_t flag) override {
    placer_.limits_changed(file_key, range, flag);
  }

  TextsPlacer& placer() { return placer_; }
  DynDiffFoldingProposer& proposer() { return proposer_; }
  VolatileLimitsProvider& volatile_limits_provider() { return volatile_; }
  uint32_t side_count() const { return uint32_t(sides_.size()); }
  SSide& side(uint32_t index) { return *sides_[index]; }

 private:
  void resize_sides(uint32_t count);
  // Under the placer's suspension, with the proposer's wrapping changes
  // deferred (restored also when an exception passes).
  template <class F>
  void with_folds_batched(F&& f);
  Text::FoldedPositions& folds_of_key(uint32_t file_key);

  // Fields, in this order.
  bool foldings_enabled_ = false;
  TextsPlacer placer_;
  DynDiffFoldingProposer proposer_;
  VolatileLimitsProvider volatile_;
  Text::SLineLayout line_layout_;
  TextsPlacer::LimitsProvider* outer_ = nullptr;
  std::vector<std::unique_ptr<SSide>> sides_;
  std::vector<const Text::LinesProperties*> lines_;
};

}  // namespace Qel::Differentiation::DynamicText
