// The binary comparison document: construction and teardown, the road from
// the sides' sources to a settled comparison, options, swaps and kinds, the
// sides' edits and reloads, and the algorithm each couple is compared with.
#include "documents/binary/doc_binary_comparison.h"

#include <cstring>

#include "diff/seq/seq_algorithm_choice.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"

// Runs the comparison of two or three byte sources. initialise gives the sides' editors to the
// diff controller and sets the merge schema, load_and_compare loads the sides and switches the
// comparison on, and compute_step or run_until_complete then advance the diff controller, the
// merge controller and the statistics in that order. Edits of a side come in through on_spliced
// and go on to the diff controller. Schema, option and side changes are made while a
// ComparisonPause holds the comparison off. The document is also the controller's source of
// algorithms.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneBinaryDocument, QxBivaneDynamicFileBasedDocument);

namespace {

using Qel::Differentiation::DynamicText::FourWayMergeSchema;
using Qel::Differentiation::DynamicText::SingleFileSchema;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelSavedError refusal(int32_t code, const char16_t* text) { return QelSavedError(QelError(code, QelDescStr(text))); }

constexpr int32_t kCompared = 3;  // left, right, ancestor

// Switches the comparison off for the scope and restores the state found.
class ComparisonPause {
 public:
  // Pauses may be nested: an inner one finds the comparison off and leaves it off, and only the
  // outermost one switches it on again, if it was on before.
  explicit ComparisonPause(Qel::Differentiation::DynamicText::DiffController& controller)
      : m_controller(controller), m_was(controller.set_comparison_enabled(false)) {}
  ~ComparisonPause() { m_controller.set_comparison_enabled(m_was); }
  // A copy would restore the state a second time, possibly in the middle of another pause.
  ComparisonPause(const ComparisonPause&) = delete;
  ComparisonPause& operator=(const ComparisonPause&) = delete;

 private:
  Qel::Differentiation::DynamicText::DiffController& m_controller;
  bool m_was;
};

QelRunnableBreaker* breaker_of(VqUserInterface* ui) { return ui ? static_cast<QelRunnableBreaker*>(ui) : nullptr; }

// The chosen algorithm, but for a zone shorter than the minimal match on
// both sides: such a zone holds no match the algorithm may report, so two
// equal short zones (two identical files of a few bytes) would read as a
// change. Those are compared byte for byte here and reported equal.
class ShortZonesAlgorithm final : public Qel::Differentiation::Seq::DiffAlgorithm {
 public:
  ShortZonesAlgorithm(const Qel::Differentiation::Seq::DiffAlgorithmPtr& inner, uint32_t minimal_match)
      : m_inner(inner), m_minimal_match(minimal_match) {}
  void set_parameters(Qel::AlgorithmSpecificInfo* parameters) override { m_inner->set_parameters(parameters); }
  int32_t* run(int32_t* result, Qel::Differentiation::Seq::Input* const inputs[2],
               const Qel::Differentiation::Seq::SComparedZone& zone, Qel::Differentiation::Seq::IMatchSpace& match_space,
               Qel::Differentiation::Seq::IResultSpace& result_space, Qel::IProgressW* progress,
               QelRunnableBreaker* breaker) override {
    // Only a short zone that proves equal is answered here; a short zone with a difference still
    // goes to the chosen algorithm.
    if (equal_short_zone(inputs, zone)) {
      Qel::Differentiation::Seq::EqualZoneReporter reporter(1, match_space, result_space, zone);
      const Qel::Differentiation::Seq::SRange2 equal{{{zone.begin[0], zone.begin[1]}}, {{zone.end[0], zone.end[1]}}};
      // A report that returns 0 is taken as a cancellation, and the run ends without a flush.
      if (reporter.report(equal) == 0) {
        *result = QEL_ERR_CANCELED;
        return result;
      }
      reporter.flush();
      // The position counts the bytes of both sides, so an equal zone of 3 bytes moves it to 6.
      if (progress) progress->set_position(2 * (zone.end[0] - zone.begin[0]));
      *result = QEL_OK;
      return result;
    }
    return m_inner->run(result, inputs, zone, match_space, result_space, progress, breaker);
  }
  Qel::Differentiation::Seq::DiffAlgorithm* inner() const { return m_inner.get(); }

 private:
  bool equal_short_zone(Qel::Differentiation::Seq::Input* const inputs[2],
                        const Qel::Differentiation::Seq::SComparedZone& zone) const {
    // An empty side is not handled here. The test also keeps the unsigned subtractions below from
    // wrapping.
    if (zone.end[0] <= zone.begin[0] || zone.end[1] <= zone.begin[1]) return false;
    const uint64_t length = zone.end[0] - zone.begin[0];
    if (length != zone.end[1] - zone.begin[1]) return false;
    const uint32_t width = inputs[0]->item_width();
    // The zone's length is compared with the minimal match times the item width. With a minimal
    // match of 4 and a width of 1, lengths 1 to 3 are handled here and 4 is not. The product is
    // taken in 64 bits so that it cannot overflow.
    if (width == 0 || width != inputs[1]->item_width() || length >= uint64_t(m_minimal_match) * width) return false;
    uint8_t bytes[2][64];
    // The bytes are compared in a fixed buffer; a longer zone goes to the chosen algorithm even
    // when it is below the minimal match.
    if (length > sizeof bytes[0]) return false;
    for (int s = 0; s < 2; ++s) {
      const QelTextEnumerator::Ptr text = inputs[s]->get_text();
      if (!text) return false;
      uint64_t read = 0;
      text->read(zone.begin[s], bytes[s], length, read);
      // After a short read part of the buffer is not filled, so the zone must not be called equal.
      if (read != length) return false;
    }
    return std::memcmp(bytes[0], bytes[1], size_t(length)) == 0;
  }

  Qel::Differentiation::Seq::DiffAlgorithmPtr m_inner;
  uint32_t m_minimal_match;
};

}  // namespace

// --- the state ---------------------------------------------------------------------------------

QxBivaneBinaryDocument::SBinaryDocState::SBinaryDocState()
    : diff_controller(new DiffController),
      statistics(new FileDiffStatistics),
      merge_controller(new MergeController) {
  // A plain pointer to the controller that diff_controller owns; the fields matcher and the merge
  // controller work with the same one.
  controller = diff_controller.get();
  fields_matcher.controller = controller;
  merge_controller->set_diff_controller(controller, true);
  // The merge controller gets the address of a member of this state, which is why the destructor
  // takes the merge controller down itself.
  merge_controller->set_zone_comparator(&agglomerator);
  statistics->set_refresh_delay(kStatisticsRefreshDelay);
}

QxBivaneBinaryDocument::SBinaryDocState::~SBinaryDocState() {
  // No task may run while the records it reads go; the listeners leave the
  // controllers before these go, in the reverse order of their making.
  if (diff_controller) diff_controller->disable_comparison();
  if (statistics) statistics->attach(nullptr);
  if (merge_controller) merge_controller->set_diff_controller(nullptr);
  // The merge controller holds the schemas by plain pointer. They go only after it has left the
  // diff controller.
  four_way_schema.reset();
  single_file_schema.reset();
  // The matcher's pointer is cleared before the controller it names is deleted.
  fields_matcher.controller = nullptr;
  merge_controller.reset();
  statistics.reset();
  diff_controller.reset();
  controller = nullptr;
  for (auto& type : file_types) type = QelSerializableSmartPtr<QxBvBinaryFileTypeOptions>();
  for (auto& watcher : editor_watchers) watcher.detach();
}

// --- construction ------------------------------------------------------------------------------

QxBivaneBinaryDocument::QxBivaneBinaryDocument() : QelWatchableForward<QxBivaneDynamicFileBasedDocument>(nullptr) {
  for (int32_t side = 0; side < kSides; ++side) {
    m_state.editor_watchers[side].owner_word = static_cast<uintptr_t>(side);
    // The document is the watcher behind all the sides' editors; on_spliced finds the side by
    // comparing editors.
    m_state.editor_watchers[side].set_watcher(static_cast<Qel::ITextEditorWatcher*>(this));
  }
}

QxBivaneBinaryDocument::~QxBivaneBinaryDocument() {
  // Called here and not left to the base: inside the base's destructor the overrides of this class
  // would no longer be reached.
  close_and_release();
  // Detached before the rest is torn down, so that no editor can call into a document that is half
  // gone.
  for (auto& watcher : m_state.editor_watchers) watcher.detach();
  QelWatched::release_watchers();
}

QxBivaneDocumentType* QxBivaneBinaryDocument::get_document_type() const { return &qx_binary_document_type(); }

QxBivaneDocumentType* QxBivaneBinaryDocument::choose_document_type(const SActivity& wanted, VqUserInterface* ui,
                                                                   SSourceCachedInformation* sources_cache) {
  // The base forgets the named type of a document not made for viewing; a
  // binary document made for an export was named (the type refuses exports
  // it is chosen for automatically), so the user's choice holds.
  bool exclude = false;
  QxBivaneDocumentType* own = get_document_type();
  if (activity().mode == SActivity::kExport && !wanted.automatic &&
      own->accepts_activity(context(), wanted, get_all_documents_options(), exclude))
    return own;
  return QxBivaneDynamicFileBasedDocument::choose_document_type(wanted, ui, sources_cache);
}

// Falls back to shared default options when the document has no option set or the record is of
// another type. The reference lasts only as long as the option set keeps the record, so read it at
// once and ask again after options were applied.
const QxBvBinaryDiffOptions& QxBivaneBinaryDocument::binary_options() const {
  static const QxBvBinaryDiffOptions defaults;
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) return defaults;
  // The option set holds the record; the reference taken here goes at once.
  const SQxBivaneAllDocumentsOptions::ObjectRef held =
      all->get_document_type_options(qx_binary_document_type().key(), true);
  const auto* found = dynamic_cast<const QxBvBinaryDiffOptions*>(held.get());
  return found ? *found : defaults;
}

QxGuiCompositeBinaryDocument* QxBivaneBinaryDocument::get_side_document(int32_t side) const {
  // Null when the side has no document or one of another type; callers have to test it.
  return dynamic_cast<QxGuiCompositeBinaryDocument*>(m_state.sub_document(side));
}

int32_t QxBivaneBinaryDocument::side_of(const QxBvDocument* document) const {
  for (int32_t side = 0; side < kCompared; ++side)
    if (document && m_state.sub_document(side) == document) return side;
  return -1;
}

// A source alone is not enough: an ancestor given to a two-way comparison, for instance, has no
// role there.
bool QxBivaneBinaryDocument::side_used(int32_t side) const { return role_applies(side) && has_source(side); }

void QxBivaneBinaryDocument::share_own_options() {
  // The sides keep a raw pointer: it must be the document's own record,
  // which lives as long as the document, never the caller's.
  SQxBivaneAllDocumentsOptions* own = get_all_documents_options();
  for (int32_t side = 0; side < kCompared; ++side)
    if (QxGuiCompositeDocument* sub = m_state.sub_document(side))
      sub->set_shared_options(own ? &own->shared : nullptr, sub->preparation_word());
}

// --- the road of a comparison -------------------------------------------------------------------

QelSavedError QxBivaneBinaryDocument::initialise(QxApp* context, const SOptions& options,
                                                 SSourceCachedInformation* sources_cache,
                                                 SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                                                 uint32_t context_word, uint32_t flags, VqUserInterface* ui) {
  const QelSavedError base = QxBivaneDynamicFileBasedDocument::initialise(context, options, sources_cache,
                                                                          options_set, activity, context_word, flags, ui);
  // Only an error stops here; another code in base goes on and is returned at the end.
  if (qel_is_error(base.code())) return base;
  return qx_document_status([&]() -> QelSavedError {
    share_own_options();
    // Open errors belong to one set of sources, so those of an earlier initialisation must not be
    // reported for the new one.
    for (QelSavedError& error : m_open_errors) error = QelSavedError();
    m_state.fields_matcher.apply_fields_to_ignore(binary_options().comparison.fields_to_ignore);
    for (int32_t side = 0; side < kCompared; ++side) {
      QxGuiCompositeBinaryDocument* sub = get_side_document(side);
      QelTextEnumerator::Ptr source;
      if (sub && sub->editor()) source = QelTextEnumerator::Ptr(sub->editor());
      // Called for a side without an editor too, with a null source, so that no earlier source
      // remains set.
      diff_controller().set_file_source(uint32_t(side), source);
    }
    // From here on the controller gets its algorithms from this document, through
    // get_differentiation_algorithm.
    diff_controller().set_algorithms_controller(this);
    set_up_merge_schema();
    return base;
  });
}

QelSavedError QxBivaneBinaryDocument::load_and_compare(VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    for (int32_t side = 0; side < kCompared; ++side) {
      QxGuiCompositeBinaryDocument* sub = get_side_document(side);
      if (!sub) continue;
      const SSourceDescription& description = get_full_options().options.source(side);
      // A source that could not even be opened left the side without a
      // part: opened again here, its failure is the side's error (else the
      // side would read as an empty file).
      if (description.url && sub->parts().empty()) m_open_errors[side] = sub->open_source(description, nullptr, ui);
      (void)sub->load_and_compare(ui);
      // Follows the loading, because the fields are matched against the length the editor then
      // has.
      if (description.url) refresh_side_file_type(side);
    }
    // Set even when a side failed. Failures of the sides do not stop the comparison; they are
    // asked for through get_source_error.
    m_loaded = true;
    return start_comparison();
  });
}

QelSavedError QxBivaneBinaryDocument::start_comparison() {
  // Only switches the comparison on; the work itself is done by later calls of compute_step or
  // run_until_complete.
  diff_controller().set_comparison_enabled(true);
  return ok();
}

QelSavedError QxBivaneBinaryDocument::compute_differences(VqUserInterface* ui, bool tell_coordinators) {
  return qx_document_status([&]() -> QelSavedError {
    // The first call loads the sides and starts the comparison; later calls each do a round of
    // computation.
    if (!m_loaded) return load_and_compare(ui);
    bool pending = false;
    (void)compute_step(false, pending, ui);
    if (tell_coordinators) (void)notify_coordinators_loaded();
    return ok();
  });
}

// The result is false in all cases; whether work is left is told through pending alone.
bool QxBivaneBinaryDocument::compute_step(bool single_step, bool& pending, VqUserInterface* ui) {
  QelRunnableBreaker* breaker = breaker_of(ui);
  diff_controller().run(single_step, pending, breaker);
  // Comes after the diff controller's run, so that the merge is updated from the differences just
  // found.
  merge_controller().update(single_step, pending, breaker);
  bool changed = false;
  // Works under the refresh delay set when the state was made; watchers hear of a change only when
  // it reports one.
  statistics().refresh(changed);
  if (changed) notify_watchers(QelWatcherEvent(qx_event_kind(QxDocumentEvent::state_changed)));
  notify_stabilisation();
  return false;
}

void QxBivaneBinaryDocument::notify_stabilisation() { notify_stabilization(); }

bool QxBivaneBinaryDocument::is_comparison_complete() const {
  // Both must have finished: with an idle diff controller the merge may still have differences to
  // take in.
  return diff_controller().is_idle() && merge_controller().is_merge_complete();
}

bool QxBivaneBinaryDocument::run_until_complete(VqUserInterface* ui) {
  QelRunnableBreaker* breaker = breaker_of(ui);
  // Rounds go on until nothing is pending and both controllers have finished. With a user
  // interface the user can stop between rounds, and the result is then false; without one only
  // completion ends the loop.
  for (;;) {
    bool pending = false;
    diff_controller().run(false, pending, breaker);
    merge_controller().update(false, pending, breaker);
    if (ui && !ui->keep_going()) return false;
    if (!pending && is_comparison_complete()) break;
  }
  // Computed outright and not by the delayed refresh, because are_sources_identical reads the
  // counts straight afterwards.
  statistics().compute();
  return true;
}

bool QxBivaneBinaryDocument::are_sources_identical(VqUserInterface* ui) {
  // A stopped run proves nothing, so the sources do not count as identical.
  if (!run_until_complete(ui)) return false;
  const bool three_way = is_three_way_kind(kind());
  for (int32_t side = 0; side < kCompared; ++side) {
    // The ancestor's errors matter only when the ancestor takes part.
    if (side == 2 && !three_way) continue;
    // A side that failed to load is compared as empty: it is no evidence
    // that the files agree.
    QelSavedError error;
    if (side_used(side) && get_source_error(side, error) && qel_is_error(error.code())) return false;
  }
  const auto identical = [this](int32_t block) {
    const int32_t couple = couple_of_block(block);
    // A block without a couple, or an equality state other than 1, counts as not identical.
    return couple >= 0 && statistics().couple_counts(uint32_t(couple)).equality_state() == 1;
  };
  if (!identical(kLeftRightBlock)) return false;
  // In a three-way comparison all three couples must agree: left with right, and the ancestor with
  // both.
  if (three_way && (!identical(kAncestorLeftBlock) || !identical(kAncestorRightBlock))) return false;
  return true;
}

bool QxBivaneBinaryDocument::is_merge_complete(SVqUserSettings* /*settings*/, VqUserInterface* ui) {
  // There is no merged output here, so complete means that the sources are identical. Finding out
  // runs the comparison to its end and may take long.
  if (!m_loaded || QxDocumentKind::is_single_source(kind())) return false;
  return are_sources_identical(ui);
}

void QxBivaneBinaryDocument::set_up_merge_schema() {
  const ComparisonPause pause(diff_controller());
  // The statistics leave the merge controller before its schema is replaced; a single source gets
  // none attached again.
  statistics().attach(nullptr);
  const int32_t k = kind();
  if (QxDocumentKind::is_single_source(k)) {
    auto schema = std::make_unique<SingleFileSchema>(0);
    // The controller receives the new schema before the assignment below frees the old one, so its
    // plain pointer never names a deleted schema. The same order holds for the four-way schema.
    merge_controller().set_schema(schema.get());
    m_state.single_file_schema = std::move(schema);
    return;
  }
  FourWayMergeSchema::Description description;
  // Every couple's master is the left file unless a base decides: the
  // statistics tell deletions from insertions by it.
  description.use_bases = true;
  description.reference_role = 0;
  description.first_file = 0;
  description.last_file = 1;
  // Without an ancestor first_base keeps its default; with one, role 2 becomes the base beside the
  // files 0 and 1.
  if (is_three_way_kind(k)) description.first_base = 2;
  auto schema = std::make_unique<FourWayMergeSchema>(description);
  merge_controller().set_schema(schema.get());
  m_state.four_way_schema = std::move(schema);
  // Attached last, when the new schema is in place.
  statistics().attach(&merge_controller());
}

// --- sides --------------------------------------------------------------------------------------

void QxBivaneBinaryDocument::attach_side_editor(int32_t side) {
  if (side < 0 || side >= kSides) return;
  QelWatcher<Qel::TextEditor>& watcher = m_state.editor_watchers[side];
  // Detached before the tests below, so that a side which lost or changed its editor is no longer
  // told of the old one's edits.
  watcher.detach();
  QxGuiCompositeBinaryDocument* sub = get_side_document(side);
  if (!sub || !sub->editor()) return;
  sub->editor()->add_watcher(&watcher, sub->editor());
}

void QxBivaneBinaryDocument::refresh_side_file_type(int32_t side) {
  if (side < 0 || side >= kCompared) return;
  QxGuiCompositeBinaryDocument* sub = get_side_document(side);
  // Without a document of this type the side loses its file type and its fields, so that none of
  // an earlier source are still matched.
  if (!sub) {
    m_state.file_types[side] = QelSerializableSmartPtr<QxBvBinaryFileTypeOptions>();
    m_state.fields_matcher.update_side_fields(side, nullptr, nullptr, 0);
    return;
  }
  // A failed script keeps the side's fields as they were (and says so
  // through the application): they are matched all the same.
  (void)sub->refresh_dynamic_fields();
  QxBvBinaryFileTypeOptions* type = sub->file_type();
  m_state.file_types[side] = QelSerializableSmartPtr<QxBvBinaryFileTypeOptions>(type);
  // A side without an editor counts as empty, and its fields are matched against a length of 0.
  const uint64_t length = sub->editor() ? sub->editor()->get_length() : 0;
  m_state.fields_matcher.update_side_fields(side, type ? type->fields.get() : nullptr, &sub->dynamic_fields(), length);
}

void QxBivaneBinaryDocument::on_spliced(Qel::TextEditor* source, Qel::TextRange removed, uint64_t inserted_length) {
  for (int32_t side = 0; side < kCompared; ++side) {
    QxGuiCompositeBinaryDocument* sub = get_side_document(side);
    // Sides are told apart by the address of their editor; a splice from an editor of no side is
    // ignored.
    if (sub && static_cast<Qel::TextEditor*>(sub->editor()) == source) {
      on_side_spliced(side, removed.start, removed.length, inserted_length);
      return;
    }
  }
}

void QxBivaneBinaryDocument::on_side_spliced(int32_t side, uint64_t position, uint64_t removed, uint64_t inserted) {
  QxGuiCompositeBinaryDocument* sub = get_side_document(side);
  if (!sub) return;
  // The side's own segmentation and the controller get the same three numbers, so that both
  // describe the same content. Replacing 4 bytes at 100 by 6 passes 100, 4 and 6 to each.
  sub->segmentation().replace(int64_t(position), int64_t(removed), int64_t(inserted));
  diff_controller().splice_edit(side, DiffController::SEdit{int64_t(position), int64_t(removed), int64_t(inserted)});
  // The edit makes the comparison incomplete: the next settling is a
  // transition again.
  notify_stabilisation();
}

void QxBivaneBinaryDocument::on_document_reloaded(QxBvDocument* document, const QelWatcherEvent& event) {
  // A document that is no side gives -1, which on_side_reload ignores.
  on_side_reload(side_of(document), event);
}

void QxBivaneBinaryDocument::on_document_snapshots(QxBvDocument* document, const QelWatcherEvent& /*event*/) {
  on_side_snapshots(side_of(document));
}

void QxBivaneBinaryDocument::on_side_reload(int32_t side, const QelWatcherEvent& event) {
  if (side < 0) return;
  // Over a reload the editor's splices overwrite in place; the controller
  // knows whether the mode already has that value.
  if (event.kind() == qx_event_kind(QxDocumentEvent::reload_begins))
    diff_controller().set_in_place_mode(side, true);
  else if (event.kind() == qx_event_kind(QxDocumentEvent::reloaded))
    diff_controller().set_in_place_mode(side, false);
}

void QxBivaneBinaryDocument::on_side_snapshots(int32_t side) {
  // What the controller prepared from the side's earlier state no longer counts.
  if (side >= 0) diff_controller().forget_file_preparation(side);
}

// The result is true in all cases; error tells whether something failed. An unknown or unused slot
// leaves it empty.
bool QxBivaneBinaryDocument::get_source_error(int32_t slot, QelSavedError& error) {
  error = QelSavedError();
  if (slot < 0 || slot >= kCompared || !side_used(slot)) return true;
  // The failure to open comes before anything the side itself reports, since without an opened
  // source the side has little to tell.
  if (qel_is_error(m_open_errors[slot].code())) {
    error = m_open_errors[slot];
    return true;
  }
  if (QxGuiCompositeBinaryDocument* sub = get_side_document(slot))
    (void)sub->collect_source_error(error, [](int32_t code) { return code >= QEL_ERR_FIRST; });
  return true;
}

// --- swaps, kinds and options -------------------------------------------------------------------

void QxBivaneBinaryDocument::swap_sources(int32_t a, int32_t b) {
  // Copied before the swap, because the event must carry the options as they were.
  const SOptions previous(get_full_options().options);
  {
    const ComparisonPause pause(diff_controller());
    swap_sub_documents(a, b);
    // An open error belongs to its source and moves along with it; otherwise the wrong side would
    // be reported as failed.
    if (a >= 0 && a < kCompared && b >= 0 && b < kCompared) std::swap(m_open_errors[a], m_open_errors[b]);
    // The qualified call goes to the base's handler directly, past any override. It happens inside
    // the pause, so the comparison resumes only after the event was handled.
    QxBivaneDocument::on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  }
}

QelSavedError QxBivaneBinaryDocument::change_kind(int32_t kind, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    const int32_t current = this->kind();
    // A change between two-way and three-way kinds passes this test; a change to or from a single
    // source is refused before anything was touched.
    if (QxDocumentKind::is_single_source(current) != QxDocumentKind::is_single_source(kind))
      return refusal(QEL_ERR_INVALID_PARAMETER, u"cannot swap document between single source and diff/merge document");
    const SOptions previous(get_full_options().options);
    get_full_options().options.kind = kind;
    // Needs the new kind in the options already, because it reads kind() to choose the schema.
    set_up_merge_schema();
    QxBivaneDocument::on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
    // Loaded and compared again; the coordinators reload their views.
    const QelSavedError loaded = load_and_compare(ui);
    if (qel_is_error(loaded.code())) return loaded;
    (void)notify_coordinators_loaded();
    QxBivaneDocument::on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(true, true, false), false);
    return ok();
  });
}

bool QxBivaneBinaryDocument::options_need_recomputation(SQxBivaneAllDocumentsOptions& current,
                                                        SQxBivaneAllDocumentsOptions& next) const {
  // Shared options concern how the sources are read, so a difference there is enough.
  if (!current.shared.is_equal(next.shared)) return true;
  const QelDescStr& key = qx_binary_document_type().key();
  const SQxBivaneAllDocumentsOptions::ObjectRef a = current.get_document_type_options(key, true);
  const SQxBivaneAllDocumentsOptions::ObjectRef b = next.get_document_type_options(key, true);
  const auto* first = dynamic_cast<const QxBvBinaryDiffOptions*>(a.get());
  const auto* second = dynamic_cast<const QxBvBinaryDiffOptions*>(b.get());
  // With a record missing there is nothing to compare: true if only one is missing, false if both
  // are.
  if (!first || !second) return first != second;
  // Only the comparison part counts, so a change of the display options, such as showing offsets,
  // does not start the comparison anew.
  return !(first->comparison == second->comparison);
}

bool QxBivaneBinaryDocument::apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                                           VqUserInterface* ui) {
  SQxBivaneAllDocumentsOptions* own = get_all_documents_options();
  // Nothing to do without options or when the caller hands in the document's own set.
  if (!options || !own || options == own) return true;
  if (own->is_equal(*options)) return true;
  // Must be found out before the document's set is overwritten below; afterwards the two would no
  // longer differ.
  const bool recompute = options_need_recomputation(*own, *options);
  const bool shared_equal = QxBivaneDocument::apply_options(options, forced, flags, ui);
  take_all_documents_options(options, forced);
  // The sides point into the document's own set and get the pointer again after it took the new
  // values.
  share_own_options();
  // Before the sides exist (the first options of initialise) there is
  // nothing to recompute and nobody to tell.
  if (m_state.sub_document_count() == 0) return shared_equal;
  if (recompute) {
    const ComparisonPause pause(diff_controller());
    // Only changed shared options call for reading the sources again, and only if they were
    // loaded. The file types follow, since they depend on the content just read.
    if (!shared_equal && m_loaded) {
      (void)reload_sources_mode(false, 5, ui);
      for (int32_t side = 0; side < kCompared; ++side) refresh_side_file_type(side);
    }
    m_state.fields_matcher.apply_fields_to_ignore(binary_options().comparison.fields_to_ignore);
    // Makes the controller ask for its algorithms again; get_differentiation_algorithm then reads
    // the new options. The comparison resumes when the pause ends.
    diff_controller().invalidate_all_algorithms();
  }
  notify_watchers(QelWatcherEvent(qx_event_kind(QxDocumentEvent::options_applied)));
  QxBivaneDocument::on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(!shared_equal, true, false), true);
  return shared_equal;
}

QelSavedError QxBivaneBinaryDocument::execute_view_option(const QelDescStr& command, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    SQxBivaneAllDocumentsOptions* own = get_all_documents_options();
    if (!own) return refusal(QEL_ERR_BAD_STATE, u"document has no options");
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> copy(new SQxBivaneAllDocumentsOptions);
    // The change is made in a copy because apply_options compares it with the document's own set.
    // Changed in place, the two would be equal and nobody would be told.
    copy->assign(*own);
    const SQxBivaneAllDocumentsOptions::ObjectRef held =
        copy->get_document_type_options(qx_binary_document_type().key(), true);
    if (auto* binary = dynamic_cast<QxBvBinaryDiffOptions*>(held.get())) {
      QxBvBinaryDiffOptions::SDisplayOptions& display = binary->display;
      // The first two commands toggle, while the two for the offsets set a base of 10 or 16, so
      // repeating one of these changes nothing. An unknown command leaves the copy equal to the
      // own set, and apply_options returns at once.
      if (command.compare(QEL_STR(u"ID_OPTIONS_RIGHT_BINARY_PANE"), 0) == 0)
        display.show_right_column = !display.show_right_column;
      else if (command.compare(QEL_STR(u"ID_OPTIONS_SHOW_OFFSETS"), 0) == 0)
        display.show_offsets = !display.show_offsets;
      else if (command.compare(QEL_STR(u"ID_OPTIONS_OFFSETS_AS_DEC"), 0) == 0)
        display.offsets_base = 10;
      else if (command.compare(QEL_STR(u"ID_OPTIONS_OFFSETS_AS_HEX"), 0) == 0)
        display.offsets_base = 16;
    }
    (void)apply_options(copy.get(), true, 0, ui);
    return ok();
  });
}

QelSavedError QxBivaneBinaryDocument::set_read_only(bool read_only, VqUserInterface* /*ui*/) {
  // Being read-only follows from the document's kind. Asking for the state it already has
  // succeeds; a real change is refused.
  if (read_only == is_read_only_kind_code(kind())) return ok();
  return refusal(QEL_ERR_NOT_SUPPORTED, u"The functionality is not supported");
}

bool QxBivaneBinaryDocument::describe_work_at_risk(SQxBivaneAllDocumentsOptions* /*options*/,
                                                   QelDescStr& /*description*/) {
  // The sides' bytes are the sides' to save; option changes never discard them.
  return false;
}

QelSavedError QxBivaneBinaryDocument::set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) {
  // Only the stored options change here; nothing is loaded again. A slot the options refuse gives
  // an invalid parameter error.
  if (!get_full_options().options.set_slot_encoding(loading, slot, encoding))
    return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  return ok();
}

QelSavedError QxBivaneBinaryDocument::change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* /*ui*/) {
  // Stores the settings only; it neither reloads the sides nor starts a comparison.
  get_full_options().options.apply_source_settings(sources);
  return ok();
}

// --- refused and GUI operations -----------------------------------------------------------------

QelSavedError QxBivaneBinaryDocument::save_outputs(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  return refusal(QEL_ERR_NOT_SUPPORTED, u"no write support for binary documents");
}

QelSavedError QxBivaneBinaryDocument::check_result_encoding(const SEncodingProperties& /*encoding*/) {
  return refusal(QEL_ERR_INCONSISTENT, u"called conversion function on binary document");
}

QelSavedError QxBivaneBinaryDocument::create_viewer(IQxCoordinator*, wxWindow*, const QelDescStr&,
                                                    const SQxViewerCreation&, QxDiffViewer*& viewer) {
  // Cleared before the refusal, so that the caller is not left with an old pointer.
  viewer = nullptr;
  return refusal(QEL_ERR_NOT_SUPPORTED, u"this type of document cannot yet be viewed");
}

QelSavedError QxBivaneBinaryDocument::create_coordinator(QxFrame*, IQxCoordinator*& coordinator) {
  coordinator = nullptr;
  return refusal(QEL_ERR_NOT_SUPPORTED, u"this type of document cannot yet be viewed");
}

// --- the algorithms' owner ----------------------------------------------------------------------

void QxBivaneBinaryDocument::get_differentiation_algorithm(Qel::Differentiation::Seq::DiffAlgorithmPtr& algorithm,
                                                           int32_t /*code*/,
                                                           Qel::Differentiation::Seq::MatchSpacePtr& match_space) {
  // Read anew at each call, so an algorithm asked for after an invalidation follows the options of
  // that moment.
  const QxBvBinaryDiffOptions::SComparisonOptions& comparison = binary_options().comparison;
  Qel::Differentiation::Seq::SBinaryAlgorithmOptions chosen;
  chosen.resync_after_change = comparison.resync_after_change;
  chosen.max_resync_distance = comparison.max_resync_distance;
  chosen.minimal_match = comparison.minimal_match;
  Qel::Differentiation::Seq::choose_binary_algorithm(chosen, algorithm, match_space);
  // With a minimal match of 1 no zone of whole items is too short, so the wrapper is left out. It
  // takes its own reference to the chosen algorithm before the pointer is replaced.
  if (chosen.minimal_match > 1) algorithm = new ShortZonesAlgorithm(algorithm, chosen.minimal_match);
}

Qel::Differentiation::Seq::DiffAlgorithm* QxBivaneBinaryDocument::chosen_algorithm(
    Qel::Differentiation::Seq::DiffAlgorithm* algorithm) {
  // Gives the algorithm inside the short-zone wrapper, so that callers see the one that was
  // chosen; others, and null, come back as they are.
  auto* wrapper = dynamic_cast<ShortZonesAlgorithm*>(algorithm);
  return wrapper ? wrapper->inner() : algorithm;
}

// A binary comparison has no finer level within a difference, so the list of detailing algorithms
// is left empty.
void QxBivaneBinaryDocument::get_detailing_algorithms(int32_t /*code*/, std::vector<int32_t>& codes) { codes.clear(); }

Qel::Differentiation::Seq::InputPtr QxBivaneBinaryDocument::get_input(int32_t /*code*/) { return {}; }
