/*
 * Joins the editors of the compared files, their folds and their optional wrapping in one placer,
 * and ties the folding proposer to it. set_up makes these connections in a fixed order. Afterwards
 * an editor's splice arrives at on_event, which adjusts first the proposer and then the folds of
 * that side. Drawing asks the two get_annotation_sources methods for limits, built anew from the
 * folds, the proposals and the highlight and merged with those of an outer provider. Folding or
 * unfolding everything runs as one batch, so that the proposer handles the changes together at the
 * end.
 */
#include "diff/presentation/txt_full_presentation.h"

#include <new>

#include "diff/presentation/txt_folding_sources.h"
#include "diff/presentation/txt_ordered_sources.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_break.h"

namespace Qel::Differentiation::DynamicText {

TextsFullPresentation::TextsFullPresentation() { volatile_.owner = this; }

// The sides go while the placer still exists, since their wrappers and folded texts hold pointers
// to the folds inside it.
TextsFullPresentation::~TextsFullPresentation() { sides_.clear(); }

// Growing builds every side anew, while an equal or smaller count keeps the first ones with their
// state. Each side has its own allocation, so the addresses of its data and registration, which
// are handed out in set_up, do not move with the vector.
void TextsFullPresentation::resize_sides(uint32_t count) {
  if (count > sides_.size()) {
    sides_.clear();
    for (uint32_t i = 0; i < count; ++i) sides_.push_back(std::make_unique<SSide>());
  } else {
    sides_.resize(count);
  }
}

void TextsFullPresentation::set_line_layout(uint64_t origin, uint64_t items_per_line) {
  // The proposer holds a pointer to this layout, so a change here reaches it without another
  // set_up. Zero items per line becomes 1.
  line_layout_.origin = origin;
  line_layout_.items_per_line = items_per_line ? items_per_line : 1;
}

void TextsFullPresentation::set_up(MergeController& merge, const std::vector<uint32_t>& files,
                                   const std::vector<Qel::TextEditor*>& editors,
                                   const std::vector<SPositionedTextItem::Segmentation*>& segmentations, bool wrap) {
  const uint32_t count = uint32_t(files.size());
  if (editors.size() != count)
    throw QelError(QEL_ERR_INCONSISTENT, u"in TextsFullPresentation::set_up, one editor per file is needed");
  // 1.
  resize_sides(count);
  std::vector<Text::DataProvider*> providers(count, nullptr);
  std::vector<const Qel::PositionalMapping<uint64_t>*> wrappings(count, nullptr);
  // 2.
  for (uint32_t i = 0; i < count; ++i) {
    sides_[i]->data.set_editor(i, editors[i]);
    providers[i] = &sides_[i]->data;
  }
  // 3.
  DiffController* controller = merge.diff_controller();
  if (!controller) QelError::raise(QEL_ERR_BAD_STATE);
  const std::vector<uint32_t>& keys = files;
  std::vector<SPositionedTextItem::Segmentation*> segments = segmentations;
  // A short list is filled up with null and a long one cut, so that there is one entry per file.
  segments.resize(count, nullptr);
  // 4.
  placer_.attach(controller);
  // 5.
  placer_.set_files(keys, providers, segments);
  // Without listeners, the changes made to folds and wrappings below are not reported to a
  // proposer that may still hold the files of an earlier set_up. It is connected again as the last
  // step.
  placer_.set_wrapping_listeners({});
  // 6.
  Seq::Associator& associator = placer_.associator();
  for (uint32_t i = 0; i < count; ++i) {
    SSide& side = *sides_[i];
    const uint32_t role = associator.get_file_role(keys[i]);
    Text::FoldedPositions& folds = placer_.side(role).folds;
    folds.set_length(side.data.get_length());
    // Leaves the editor of an earlier set_up before the same record is added to the new one.
    side.registration.detach();
    side.editor = editors[i];
    side.registration.set_watcher(this);
    // on_event finds the side again through this index.
    side.registration.owner_word = i;
    if (editors[i]) editors[i]->add_watcher(&side.registration, editors[i]);
    // The wrapper goes before the folded text, because it was given a plain pointer to it.
    side.wrapper.reset();
    side.folded_text = nullptr;
    if (wrap && editors[i]) {
      side.wrapper = std::make_unique<Text::TextWrapper>();
      if (!side.wrapper->set_stage_count(1)) QelError::raise(QEL_ERR_NO_MEMORY);
      side.wrapper->set_folded_ranges(&folds.folded_ranges());
      // The wrapper breaks the text as it reads with its folds applied, not the editor's full
      // text. The restart states below read the same enumerator, so both see the same positions.
      side.folded_text = new Text::FoldedTextEnumerator(editors[i]->get_enumerator(), &folds, 1);
      side.wrapper->set_text(side.folded_text.get());
      side.wrapper->set_algorithm(0, new QelTextBreaking::LineAlgorithm(false),
                                  new QelTextBreaking::LineBreakingRestartStatesProvider(side.folded_text.get()));
      wrappings[i] = side.wrapper->wrapping_mapping();
    }
  }
  // 7.
  placer_.set_wrappings(wrappings);
  // 8.
  placer_.set_permanent_limits_provider(this);
  volatile_.owner = this;
  placer_.set_volatile_limits_provider(&volatile_);
  // 9.
  associator.set_alignment(true);
  // 10.
  const SPositionedTextItem* reference = controller->find_object(controller->built_in_association_key(), -1);
  // The kind is checked before the cast; a missing object or one of another class leaves the
  // placer with a null reference.
  placer_.set_reference_object(reference && reference->IsKindOf(wxCLASSINFO(DiffController::SAnnotatedTextAssociation))
                                   ? static_cast<const DiffController::SAnnotatedTextAssociation*>(reference)
                                   : nullptr);
  // 11. Per file of the merge, in the schema's order.
  uint32_t file_count = 0;
  const int32_t* schema_files = merge.schema() ? merge.schema()->get_files(file_count) : nullptr;
  try {
    // These entries follow the schema's file order, not the order of the sides, because the
    // proposer indexes its files that way. Without a schema the count stays 0 and the list is
    // empty.
    lines_.assign(file_count, nullptr);
  } catch (const std::bad_alloc&) {
    throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
  }
  const Seq::Associator::State& state = associator.state();
  for (uint32_t i = 0; i < file_count; ++i) {
    const uint32_t role = associator.get_file_role(uint32_t(schema_files[i]));
    // An entry left null, for a file without a role or before lines are set, means the identity
    // mapping to the proposer.
    if (state.lines_set && role < state.line_pointers.count()) lines_[i] = *state.line_pointers.item(role);
  }
  // 12.
  proposer_.set_merge_controller(&merge);
  proposer_.set_lines_properties(lines_);
  proposer_.set_line_layout(&line_layout_);
  proposer_.set_minimal_foldable_length(kMinimalFoldableLines);
  proposer_.set_limits_listener(&placer_, 0);
  // 13.
  placer_.set_contraction_coordinator(&proposer_);
  placer_.set_wrapping_listeners({&proposer_});
}

void TextsFullPresentation::advance_folding_proposals(int32_t command, bool& more, QelRunnableBreaker* breaker) {
  // With foldings disabled the caller is told that nothing is left, so it need not ask again.
  more = false;
  if (foldings_enabled_) proposer_.advance(command, more, breaker);
}

template <class F>
void TextsFullPresentation::with_folds_batched(F&& f) {
  // Declared first, the suspension outlasts the deferral, also when f throws.
  Text::ScopedSuspension<TextsPlacer> suspension(placer_);
  proposer_.defer_wrapping_changes();
  try {
    f();
  } catch (...) {
    // Without this, a throwing f would leave the proposer deferred, and later wrapping changes
    // would only note their file instead of marking stretches pending.
    proposer_.end_wrapping_deferral();
    throw;
  }
  proposer_.end_wrapping_deferral();
}

void TextsFullPresentation::unfold_all() {
  with_folds_batched([&] {
    for (uint32_t role = 0; role < placer_.side_count(); ++role) placer_.side(role).folds.unfold_all();
  });
}

void TextsFullPresentation::fold_all_proposals() {
  with_folds_batched([&] {
    Seq::Associator& associator = placer_.associator();
    const uint32_t count = std::min(placer_.side_count(), associator.file_count());
    for (uint32_t role = 0; role < count; ++role) {
      Text::FoldedPositions& folds = placer_.side(role).folds;
      std::vector<Range1> proposals;
      // The proposals are copied out before the first fold, so the folds made below cannot alter
      // the list being walked.
      proposer_.propose(associator.file_of_role(role), Range1{0, folds.data_extent()}, proposals);
      // The side's own handler would fold each stretch a second time.
      Text::FoldedPositions::Suspension own(folds);
      for (const Range1& r : proposals) folds.fold(r, line_layout_.items_per_line, 0);
    }
  });
}

bool TextsFullPresentation::is_range_unfolded(uint32_t file_key, const Range1& range) {
  Seq::Associator& associator = placer_.associator();
  const uint32_t role = associator.get_file_role(file_key);
  if (role >= placer_.side_count()) return true;
  // 1.
  Range1 own = range;
  // With alignment on, the range lies on the common axis and must fit in one association that is
  // no gap. If that runs from 100 to 150 and begins at 40 in the file, the range 110 to 120
  // becomes 50 to 60.
  if (associator.alignment_on()) {
    const Seq::AlignedAssociationList& list = associator.aligned_list(role);
    const uint32_t index = list.find_axis(range.start);
    if (index == Seq::kNoIndex) return false;
    const Seq::SAlignedAssociation& a = list.item(index);
    if (a.gap || range.start < a.start || range.end > a.end) return false;
    own = Range1{range.start - a.start + a.role_start, range.end - a.start + a.role_start};
  }
  // 2.
  const Text::FoldedPositions& folds = placer_.side(role).folds;
  uint32_t first = 0, second = 0;
  const bool start_inside = folds.find_block(1, own.start, first);
  const bool end_inside = folds.find_block(1, own.end, second);
  // Two ends outside any block are not enough: with a block [10, 20), the range 5 to 25 has both
  // ends outside but a fold between them. The differing indexes reveal that.
  return !start_inside && !end_inside && first == second;
}

Text::FoldedPositions& TextsFullPresentation::folds_of_key(uint32_t file_key) {
  const uint32_t role = placer_.associator().get_file_role(file_key);
  // There is no neutral value to return by reference, so an unknown key throws.
  if (role >= placer_.side_count())
    throw QelError(QEL_ERR_INCONSISTENT, u"in TextsFullPresentation, a file key that no side shows");
  return placer_.side(role).folds;
}

OrderedSource<Text::SAnnotationLimit>* TextsFullPresentation::get_annotation_sources(
    uint32_t file_key, const Seq::FileToRoleMapping& roles, const Range1& data_range,
    const Qel::MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) {
  // 1.
  caller_owns = true;
  std::vector<std::unique_ptr<OrderedSource<Text::SAnnotationLimit>>> sources;
  // 2.
  if (outer_) {
    bool outer_owns = true;
    OrderedSource<Text::SAnnotationLimit>* outer =
        outer_->get_annotation_sources(file_key, roles, data_range, mapping, outer_owns);
    // A source the outer provider keeps is not handed to a mixer that
    // would delete it: alone it is given as it is.
    if (outer && !outer_owns && !foldings_enabled_) {
      // Returned unmixed, with the flag telling the caller not to delete it. With foldings enabled
      // it would have to join the mixer, hence the throw below.
      caller_owns = false;
      return outer;
    }
    if (outer && !outer_owns)
      throw QelError(QEL_ERR_INCONSISTENT, u"in TextsFullPresentation, an outer source the caller may not delete");
    // Owned from here on, so the outer source is freed if building the folding sources throws, as
    // folds_of_key does for an unknown key.
    if (outer) sources.emplace_back(outer);
  }
  // 3.
  if (foldings_enabled_) {
    sources.emplace_back(new FoldedAnnotationSource(file_key, roles, folds_of_key(file_key), data_range, mapping));
    sources.emplace_back(
        new FoldingPropositionsAnnotationSource(file_key, roles, data_range, proposer_, mapping, &line_layout_));
  }
  // 4.
  if (sources.empty()) return nullptr;
  if (sources.size() == 1) return sources[0].release();
  std::vector<OrderedSource<Text::SAnnotationLimit>*> raw;
  raw.reserve(sources.size());
  for (auto& s : sources) raw.push_back(s.get());
  auto* mixer = new OrderedSourceMixer<>(std::move(raw), true);
  // The mixer now deletes the sources. They are released only after it exists, so that a failed
  // allocation still frees them.
  for (auto& s : sources) (void)s.release();
  return mixer;
}

// The data range is ignored: the highlight is given whole. The result is a mixer even when there
// is nothing to highlight, so the caller gets an empty source and not null.
OrderedSource<Text::SAnnotationLimit>* TextsFullPresentation::VolatileLimitsProvider::get_annotation_sources(
    uint32_t file_key, const Seq::FileToRoleMapping& roles, const Range1&,
    const Qel::MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) {
  caller_owns = true;
  std::unique_ptr<OrderedSource<Text::SAnnotationLimit>> highlight;
  if (owner && owner->foldings_enabled_)
    highlight = std::make_unique<FoldHighlightAnnotationSource>(file_key, roles, owner->placer_, mapping);
  std::vector<OrderedSource<Text::SAnnotationLimit>*> raw;
  if (highlight) raw.push_back(highlight.get());
  auto* mixer = new OrderedSourceMixer<>(std::move(raw), true);
  (void)highlight.release();
  return mixer;
}

void TextsFullPresentation::on_event(QelWatcherBase* record, const QelWatcherEvent& event) {
  if (event.kind() != Qel::TextEditorSplicedEvent::spliced_kind || !record) return;
  const auto& spliced = static_cast<const Qel::TextEditorSplicedEvent&>(event);
  // The file of the side (the binary document's keys are its side
  // indexes).
  const uint32_t side = uint32_t(record->owner_word);
  // A side the placer does not have uses its index as key; the proposer ignores a key it does not
  // know.
  const uint32_t key = side < placer_.side_count() ? placer_.side(side).provider.file_key() : side;
  // The proposer moves its boundaries before the folds are spliced, so its partitions already have
  // the new length when the folds change.
  proposer_.note_splice(key, Qel::TextRange{spliced.start, spliced.removed_length}, spliced.inserted_length);
  const uint32_t role = placer_.associator().get_file_role(key);
  if (role >= placer_.side_count()) return;
  // An edit of one file is no fold gesture: the blocks it removes are not
  // unfolded in the other files.
  Text::FoldedPositions& folds = placer_.side(role).folds;
  Text::FoldedPositions::Suspension suspension(folds);
  folds.splice(spliced.start, spliced.removed_length, spliced.inserted_length);
}

}  // namespace Qel::Differentiation::DynamicText
