/*
 * Supplies the shared behaviour of documents that show, compare or merge sources held in numbered
 * slots. The full options hold the sources, the parent document and the all-documents options, and
 * most methods read or change them there. Changes travel outwards in two ways: coordinators
 * attached to the document are called directly, and watchers receive events through
 * on_watched_event. Operations that depend on the concrete document answer QEL_ERR_NOT_SUPPORTED
 * or a neutral value here. Work that reaches beyond one document, such as spreading new options,
 * goes through the application context, which may be null and is tested first.
 */
#include "documents/doc_bivane_document.h"

#include "documents/doc_app.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_scripters.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "script/qel_runtime.h"
#include "vfs/vfs_user_settings.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDocument, QxBvDocument);

namespace {

// Indexed by the kind code, so the order must follow the QxDocumentKind values, and a new kind
// needs its key at the same position.
const char16_t* const kKindKeys[] = {u"none", u"show", u"edit", u"diff2", u"diff3", u"merge2", u"merge3", u"open"};

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError unsupported() { return qx_code_result(QEL_ERR_NOT_SUPPORTED); }

}  // namespace

QxBivaneDocument::QxBivaneDocument(QxApp* context) : QxBvDocument(context) {}

QxBivaneDocument::~QxBivaneDocument() {
  // The coordinators are dropped without being notified; on_last_coordinator_detached does not run
  // on this path.
  m_coordinators.clear();
  for (SideEffects& list : m_side_effects) list.entries.clear();
}

// --- kinds -------------------------------------------------------------------------------------

void QxBivaneDocument::sources_present_for_kind(int32_t kind, bool present[QX_SOURCE_SLOTS]) {
  // All four slots are written on either path, so the caller need not clear the array. A two-way
  // diff ends with left and right only; a three-way merge has all four.
  if (QxDocumentKind::is_single_source(kind)) {
    present[QxSlot::kLeft] = true;
    present[QxSlot::kRight] = present[QxSlot::kAncestor] = present[QxSlot::kResult] = false;
    return;
  }
  present[QxSlot::kLeft] = present[QxSlot::kRight] = true;
  present[QxSlot::kAncestor] = QxDocumentKind::is_three_way(kind);
  present[QxSlot::kResult] = !QxDocumentKind::is_diff(kind);
}

int32_t QxBivaneDocument::compute_document_kind(bool read_only, int32_t sources) {
  // The number of sources picks the row and read_only the column: 3 sources give kDiff3 when
  // read-only and kMerge3 otherwise. With 0 sources read_only has no effect, and a count outside 0
  // to 3 throws.
  switch (sources) {
    case 0:
      return QxDocumentKind::kNone;
    case 1:
      return read_only ? QxDocumentKind::kShow : QxDocumentKind::kEdit;
    case 2:
      return read_only ? QxDocumentKind::kDiff2 : QxDocumentKind::kMerge2;
    case 3:
      return read_only ? QxDocumentKind::kDiff3 : QxDocumentKind::kMerge3;
    default:
      throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"unhandled number of sources"));
  }
}

int32_t QxBivaneDocument::compute_document_kind_from_mode(int32_t kind, bool read_only) {
  // Keeps the number of sources and changes only the access: a kind that counts two sources
  // becomes kDiff2 when read-only, kMerge2 when not.
  return compute_document_kind(read_only, qx_kind_source_count(kind));
}

QelDescStr QxBivaneDocument::get_kind_key(int32_t kind) {
  // The range is tested before the table is read; a code outside it gives an empty string.
  return kind >= 0 && kind < QxDocumentKind::kCount ? QelDescStr(kKindKeys[kind]) : QelDescStr();
}

int32_t QxBivaneDocument::kind_group(int32_t kind) {
  using namespace QxDocumentKind;
  // Each group is named by one of its own members, so the result is itself a valid kind code:
  // kDiff2 and kDiff3 both answer kDiff3.
  switch (kind) {
    case kShow:
    case kEdit:
      return kEdit;
    case kDiff2:
    case kDiff3:
      return kDiff3;
    case kMerge2:
    case kMerge3:
      return kMerge3;
    default:
      return kNone;
  }
}

bool QxBivaneDocument::role_applies(int32_t role) const {
  // The left role is settled before the kind is read, as it applies to every kind. The
  // single-source test must precede the result test, or an editable single source would be given a
  // result role.
  if (role == QxSlot::kLeft) return true;
  const int32_t k = kind();
  if (QxDocumentKind::is_single_source(k)) return false;
  if (role == QxSlot::kResult) return !is_read_only_kind_code(k);
  if (role == QxSlot::kAncestor) return is_three_way_kind(k);
  return true;
}

// --- state ---------------------------------------------------------------------

void QxBivaneDocument::update_from_context(QxApp* context, const SActivity& activity, uint32_t context_word) {
  update(context, context_word);
  m_activity = activity;
}

void QxBivaneDocument::mark_saved() {
  // Open transactions are committed first, one level at a time, so that the saved mark is set on a
  // processor with none pending. The flags are cleared even when there is no processor.
  if (QxCommandProcessor* processor = get_command_processor()) {
    while (processor->is_in_transaction()) processor->CommitTransaction();
    processor->mark_saved();
  }
  set_modified_flags(false, kOutputClear);
}

void QxBivaneDocument::set_modified_flags(bool modified, int32_t output_state) {
  // The output flag is separate from the content flag: kOutputKeep leaves it as it was, the other
  // two states force it.
  bool output = m_output_pending;
  if (output_state == kOutputClear) output = false;
  if (output_state == kOutputSet) output = true;
  if (modified != m_modified || (output_state != kOutputKeep && output != m_output_pending)) {
    m_modified = modified;
    m_output_pending = output;
  }
  // Coordinators see one combined value and are told on every call, even when neither flag
  // changed. Unmodified content with output still pending is reported as 1.
  const int32_t value = m_modified || m_output_pending ? 1 : 0;
  for (IQxCoordinator* coordinator : m_coordinators) coordinator->notify(QX_COORDINATOR_MODIFIED, value);
}

int32_t QxBivaneDocument::get_save_format() {
  // Unmodified content leaves the choice between status and template open; once modified, a folder
  // document saves its status and any other its result.
  if (!is_content_modified()) return QxOutputFormat::status_or_template;
  return works_on_folders() ? QxOutputFormat::status : QxOutputFormat::result;
}

// --- the parent --------------------------------------------------------------------------------------

QxBvDocument* QxBivaneDocument::get_parent_document() const { return get_full_options().options.parent_document(); }

QelSavedError QxBivaneDocument::deliver_to_parent(VqUserInterface* ui) {
  QxBivaneDocument* parent = get_full_options().options.parent_document();
  // Having no parent counts as success, so callers need not test for one first.
  if (!parent) return ok();
  // The question is put only when there is a user interface; with null the result goes to the
  // parent unasked. Any answer but a positive one returns QEL_ERR_CANCELED, and the parent is not
  // called.
  if (ui) {
    SVqUserSettings settings;
    int32_t answer = VQ_ANSWER_NONE;
    const QelSavedError asked = settings.validate_yesno_question(ui, QX_QUESTION_SAVE_THROUGH_PARENT, answer,
                                                                 nullptr, 0, SVqUserSettings::kRememberNever);
    if (qel_is_error(asked.code())) return asked;
    if (answer != VQ_ANSWER_POSITIVE) return qx_code_result(QEL_ERR_CANCELED);
  }
  return parent->accept_sub_document_result(this);
}

QelSavedError QxBivaneDocument::accept_sub_document_result(QxBivaneDocument* /*sub_document*/) {
  return unsupported();
}

// --- loading state ---------------------------------------------------------------------------------------

bool QxBivaneDocument::collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) {
  bool all_answered = true;
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    QelSavedError slot_error;
    // A slot that cannot answer does not end the loop: later slots may still hold an error worth
    // reporting.
    if (!get_source_error(slot, slot_error)) {
      all_answered = false;
      continue;
    }
    // The first error the predicate accepts wins. An error the caller passed in is kept too, as
    // only QEL_OK is ever replaced.
    if (slot_error.code() != QEL_OK && error.code() == QEL_OK && predicate(slot_error.code())) error = slot_error;
  }
  return all_answered;
}

bool QxBivaneDocument::check_loaded(SVqUserSettings* settings, VqUserInterface* ui, QelSavedError& error) {
  if (QxBvDocument::check_loaded(settings, ui, error)) return true;
  // Missing files and incomplete paths are left out of the reported errors, since a document may
  // be worked on without them. The result does not depend on the error found: true can come back
  // with error filled in, so callers have to look at both.
  const bool all_answered = collect_source_error(error, [](int32_t code) {
    return code >= QEL_ERR_FIRST && code != QEL_ERR_NOT_FOUND && code != QEL_ERR_INCOMPLETE_PATH;
  });
  if (!all_answered) return false;
  // Once every slot has answered, an attached coordinator is enough; without one, only a
  // remembered positive answer lets the call succeed.
  return !m_coordinators.empty() ||
         (settings && settings->get_remembered_answer(QX_QUESTION_SAVE_EVEN_IF_MISSING) == VQ_ANSWER_POSITIVE);
}

bool QxBivaneDocument::is_merge_complete(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) { return false; }

QelSavedError QxBivaneDocument::reload_sources(bool check, VqUserInterface* ui) {
  return reload_sources_mode(check, 5, ui);
}

QelSavedError QxBivaneDocument::reload_sources_mode(bool /*check*/, int32_t /*slot*/, VqUserInterface* /*ui*/) {
  return unsupported();
}

QelSavedError QxBivaneDocument::show_patch_state(int32_t, int32_t, QxBivaneDocumentExportOptions*,
                                                QxDocumentImportExportState*, IQxCoordinator*) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelSavedError QxBivaneDocument::apply_patch(void* /*patch*/, SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  return unsupported();
}

QelSavedError QxBivaneDocument::refresh(SVqUserSettings* /*settings*/) {
  // Loads only when the document was loaded before or a coordinator shows it; otherwise it returns
  // QEL_OK without touching the sources.
  if (is_loaded() || !m_coordinators.empty()) return load_and_compare(nullptr);
  return ok();
}

QelSavedError QxBivaneDocument::swap_source_roles(int32_t first, int32_t second, VqUserInterface*) {
  // Only slots 0 and 1 can change places, in either order; any other pair, including a slot with
  // itself, is refused.
  if ((first == 0 && second == 1) || (first == 1 && second == 0)) {
    swap_sources();
    return ok();
  }
  return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"these sources cannot be exchanged")));
}

QelSavedError QxBivaneDocument::check_result_encoding(const SEncodingProperties& /*encoding*/) { return ok(); }

QelSavedError QxBivaneDocument::paste_source(int32_t /*slot*/, VqUserInterface* /*ui*/) { return unsupported(); }

QelSavedError QxBivaneDocument::import_source_data(int32_t /*slot*/, VqUserInterface* /*ui*/) {
  return unsupported();
}

bool QxBivaneDocument::has_source(int32_t slot) const {
  // The bounds come first, so source() is never asked for a slot outside the range.
  return slot >= 0 && slot < QX_SOURCE_SLOTS && get_full_options().options.source(slot).url;
}

SEncodingProperties* QxBivaneDocument::get_source_encoding(bool loading, int32_t slot) const {
  const SOptions& options = get_full_options().options;
  auto chosen = [&](int32_t i) -> const SEncodingProperties& {
    return loading ? options.source(i).loading() : options.source(i).saving();
  };
  // Every non-null result is a fresh copy that nothing here keeps, so changing it does not alter
  // the document's options.
  if (slot >= 0 && slot < QX_SOURCE_SLOTS) return new SEncodingProperties(chosen(slot));
  // The slots are searched in order for the first with a specified encoding: if slot 0 has none
  // and slot 1 does, slot 1's is returned.
  if (slot == 5) {
    for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i)
      if (chosen(i).encoding != QelEncoding::unspecified) return new SEncodingProperties(chosen(i));
    return new SEncodingProperties(options.source(0).saving());
  }
  return nullptr;
}

// --- options ---------------------------------------------------------------------------------------------

bool QxBivaneDocument::apply_options(SQxBivaneAllDocumentsOptions* options, bool /*forced*/, uint32_t /*flags*/,
                                     VqUserInterface* /*ui*/) {
  // Only the shared parts are compared, and nothing is copied here; take_all_documents_options
  // does that. True means there was nothing to act on, which includes a missing side; false means
  // the parts differ and the cached file types were reset.
  const SQxBivaneAllDocumentsOptions* current = get_all_documents_options();
  if (!options || !current || options == current) return true;
  if (options->shared.is_equal(current->shared)) return true;
  reset_cached_file_types();
  return false;
}

QxDocumentIdentification QxBivaneDocument::get_identification() const {
  QxDocumentIdentification identification;
  // A document with several sources has no single address to stand for it, so its url stays unset.
  if (is_single_source()) identification.url = get_full_options().options.source(0).url;
  return identification;
}

QelGuid QxBivaneDocument::get_options_set_key() const {
  const SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
  return options ? options->unique_id : qx_null_guid();
}

QelDescStr QxBivaneDocument::get_options_set_name(VqUserInterface* ui) {
  if (!context()) return QelDescStr();
  // Must run before the key is read, since synchronising can change which option set the document
  // carries. A QelError it throws passes through to the caller.
  context()->update_document_options(this, ui);
  QxClientConfiguration* configuration = context()->get_client_configuration();
  const QelGuid key = get_options_set_key();
  // An unset identity names no option set, even one that lacks one too.
  if (!configuration || qx_is_null_guid(key)) return QelDescStr();
  return configuration->find_options_set_key_by_guid(key);
}

QelSavedError QxBivaneDocument::change_options(const SFullDocOptions& full, VqUserInterface* ui, uint32_t flags,
                                               bool through_application, bool refresh_self) {
  const SOptions& next = full.options;
  // The type and the parent are compared before anything is altered, so these two refusals leave
  // the document as it was. A null type in the new options means no change, but the parent has to
  // match exactly, null included.
  if (next.document_type && next.document_type != get_document_type())
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"cannot change document type")));
  if (next.parent_document() != get_full_options().options.parent_document())
    return QelSavedError(
        QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"cannot change output delegation this way")));
  // Each source is set in turn and the first error ends the call; slots set before it keep their
  // new source.
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    QelSavedError set = set_source(slot, next.source(slot), ui);
    if (qel_is_error(set.code())) return set;
  }
  const int32_t current = kind();
  // Access and number of ways are changed separately, both measured against the kind at the start.
  // Going from kDiff2 to kMerge3 first calls set_read_only(false), then change_kind(kMerge3).
  if (next.kind != current) {
    if (is_comparison_kind(next.kind) != is_comparison_kind(current))
      return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER,
                                    QEL_STR(u"cannot swap document between single source and diff/merge document")));
    if (is_read_only_kind_code(next.kind) != is_read_only_kind_code(current)) {
      QelSavedError changed = set_read_only(is_read_only_kind_code(next.kind), ui);
      if (qel_is_error(changed.code())) return changed;
    }
    if (is_three_way_kind(next.kind) != is_three_way_kind(current)) {
      QelSavedError changed = change_kind(next.kind, ui);
      if (qel_is_error(changed.code())) return changed;
    }
  }
  if (through_application) {
    // By now the sources and the kind have already been changed; only the options part needs the
    // context.
    if (!context()) return qx_code_result(QEL_ERR_BAD_STATE);
    // The application's record type is the all-documents options; it
    // carries them to the other open documents as well.
    return QelSavedError(context()->set_all_documents_options(
        this, full.all_documents_options(), ui, refresh_self));
  }
  (void)apply_options(full.all_documents_options(), false, flags, ui);
  return ok();
}

QelSavedError QxBivaneDocument::set_options_set(SQxBivaneAllDocumentsOptions* options, VqUserInterface* ui) {
  if (!context()) return qx_code_result(QEL_ERR_BAD_STATE);
  return QelSavedError(context()->set_all_documents_options(this, options, ui));
}

QelSavedError QxBivaneDocument::show_options_sets_dialog(VqUserInterface* ui, int32_t value) {
  const QxBivaneDocumentType* type = get_document_type();
  if (!type) return unsupported();
  SQxDocumentWindowRequest request;
  request.document = this;
  request.ui = ui;
  request.value = value;
  // The window is looked up by the document type's key together with the window name, which is why
  // a document without a type is turned away above.
  const QelSavedError shown(qx_open_document_window(type->key(), QelDescStr(u"options_sets"), request));
  if (qel_is_error(shown.code())) return shown;
  if (context()) {
    // The option sets may have been edited in the window, so the document is synchronised again
    // before the frame is redrawn. There is no frame in batch runs.
    context()->update_document_options(this, ui);
    if (IQxMainFrame* frame = context()->get_main_frame()) frame->refresh();
  }
  return ok();
}

// --- coordinators ------------------------------------------------------------------------------------------

void QxBivaneDocument::attach_coordinator(IQxCoordinator* coordinator) {
  // Null is ignored, but duplicates are not looked for: a coordinator attached twice is also
  // notified twice.
  if (coordinator) m_coordinators.push_back(coordinator);
}

void QxBivaneDocument::detach_coordinator(IQxCoordinator* coordinator) {
  // Removed before the test for emptiness below, so that the last one to leave triggers
  // on_last_coordinator_detached.
  m_coordinators.remove(coordinator);
  (void)deliver_to_parent(nullptr);
  if (m_coordinators.empty()) on_last_coordinator_detached();
}

int32_t QxBivaneDocument::notify_coordinators_loaded() {
  int32_t result = 0;
  // Every coordinator is told, but only the last one's answer is returned; with none attached the
  // result is 0.
  for (IQxCoordinator* coordinator : m_coordinators) result = coordinator->on_document_loaded(this);
  return result;
}

void QxBivaneDocument::notify_coordinators_unloaded() {
  for (IQxCoordinator* coordinator : m_coordinators) coordinator->on_document_unloaded(this);
}

bool QxBivaneDocument::get_source_result(int32_t role, QelSavedError& result) {
  // The return value says whether the source has finished, and result says how. A role out of
  // range leaves result untouched.
  if (role < 0 || role >= QX_SOURCE_SLOTS) return false;
  result = QelSavedError(QelError(QEL_OK));
  if (!get_source_error(role, result)) return false;
  // A source that failed has finished, though the document's load stopped
  // there; one without error has once the document is loaded.
  return is_loaded() || qel_is_error(result.code());
}

QelSavedError QxBivaneDocument::reload_after_options_change(VqUserInterface* ui, wxCommandEvent* command_event,
                                                            QxDiffVisualState* saved_state) {
  VqWorkPeriod work(ui);
  // The view state is taken before the reload, while the first coordinator still shows the old
  // content. A state passed in by the caller takes its place.
  const QelRefPtr<QxDiffVisualState> state = saved_state ? QelRefPtr<QxDiffVisualState>(saved_state)
                                                         : get_first_coordinator_state();
  // A failed load stays in the document's source errors, and a merge that
  // left conflicts answers 1088: neither stops the views from following.
  (void)refresh(nullptr);
  (void)notify_coordinators_loaded();
  apply_options_to_coordinators();
  // Restored only after the reload and the new options have reached the views, and only in the
  // first coordinator, where it was taken from.
  if (!m_coordinators.empty()) m_coordinators.front()->apply_visual_state(state.get());
  // Handled last among the view steps, so the command acts on the reloaded content with its state
  // restored.
  if (command_event && !m_coordinators.empty()) m_coordinators.front()->handle_command_event(*command_event);
  on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(true, false, false), false);
  return ok();
}

void QxBivaneDocument::on_watched_event(const QelWatcherEvent& event, bool keep_state) {
  // Without keep_state, a document with an output address has its output marked as pending while
  // the content flag stays the same. This reaches the coordinators before the watchers hear of the
  // event.
  if (!keep_state && get_output_document_url()) set_modified_flags(is_content_modified(), kOutputSet);
  // A reopened document may hold other items, so the watches are renewed before the watchers can
  // react.
  if (qx_document_event(event) == QxDocumentEvent::reopened) refresh_item_watches();
  notify_watchers(event);
}

QelRefPtr<QxDiffVisualState> QxBivaneDocument::get_first_coordinator_state() {
  // With no coordinator the reference is empty, so callers have to be ready for a null state.
  if (m_coordinators.empty()) return QelRefPtr<QxDiffVisualState>();
  return m_coordinators.front()->get_view_state();
}

void QxBivaneDocument::apply_options_to_coordinators() {
  SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
  for (IQxCoordinator* coordinator : m_coordinators) coordinator->apply_options(options);
}

// --- the language menu ------------------------------------------------------------------------------------

void QxBivaneDocument::drop_language_items(IQxMenu& menu) {
  if (menu.item_count() <= 1) return;
  // The item count serves as "not found", as no valid index reaches it. In a menu of two names, a
  // separator and a fixed item the separator is at 2, so three deletions at position 0 leave just
  // the fixed item. Without a separator nothing is removed.
  uint32_t separator = menu.item_count();
  for (uint32_t i = 0; i < menu.item_count(); ++i) {
    if (menu.is_separator(i)) {
      separator = i;
      break;
    }
  }
  if (separator < menu.item_count())
    for (uint32_t i = 0; i <= separator; ++i) menu.delete_item(0);
}

void QxBivaneDocument::build_language_menu(IQxMenu* menu) {
  if (!menu) return;
  // Removing the earlier names first lets the menu be built again without doubling them.
  drop_language_items(*menu);
  CQELList<QelDescStr> names;
  get_language_names(names);
  if (!names.is_empty()) {
    // Position and command id advance together: three names take kFirstLanguageCommand to
    // kFirstLanguageCommand + 2, and the separator goes in at 3. That separator is what
    // drop_language_items looks for next time.
    uint32_t position = 0;
    for (const QelDescStr& name : names) {
      menu->insert_check_item(position, kFirstLanguageCommand + static_cast<int32_t>(position), name, QelDescStr());
      ++position;
    }
    menu->insert_separator(position);
  }
  update_language_menu(menu);
}

void QxBivaneDocument::get_language_names(CQELList<QelDescStr>& names) {
  // Without a context, a configuration or loadable colouring settings the list is left as it came,
  // and the menu gets no names.
  QxClientConfiguration* configuration = context() ? context()->get_client_configuration() : nullptr;
  if (configuration && !qel_is_error(configuration->ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring)))
    if (const QxSyntaxColouringOptions* colouring = configuration->syntax_colouring())
      colouring->get_languages(names);
}

QelSavedError QxBivaneDocument::execute_command(int32_t, VqUserInterface*) { return QelSavedError(QelError(QEL_OK)); }

void QxBivaneDocument::update_language_menu(IQxMenu* menu) {
  if (!menu) return;
  const uint32_t count = menu->item_count();
  if (count <= 2) return;
  // Counts on the names coming first, followed by the separator and one more entry. With five
  // entries the commands at offsets 0 to 2 are disabled and the last two entries are left alone.
  for (uint32_t i = 0; i + 2 < count; ++i) menu->enable(kFirstLanguageCommand + static_cast<int32_t>(i), false);
}

// --- scripting -------------------------------------------------------------------------------------------

QxBivaneDocument::RuntimeSourceInfoScripter* QxBivaneDocument::create_source_info_scripter(int32_t slot) {
  return new RuntimeSourceInfoScripter(this, slot);
}

QxBivaneDocument::RuntimeInfoScripter* QxBivaneDocument::create_runtime_info_scripter() {
  return new RuntimeInfoScripter(this);
}

// --- script references --------------------------------------------------------------------------------------

void QxBivaneDocument::mark_references(QelInterpretRuntime& runtime) {
  // Null members are skipped here, so the calls below need no tests. A new member that holds a
  // script object needs its own call in this method.
  auto mark = [&runtime](QelScriptableObject* object) {
    if (object) runtime.mark_object(object);
  };
  mark(parameters_object);
  mark(content_collection_object);
  mark(runtime_info_object);
  mark(document_object);
  // The options are marked only while m_script_held is set, unlike the objects above, which are
  // marked whenever present.
  if (m_script_held) mark(get_all_documents_options());
  for (QelScriptableObject* object : source_objects) mark(object);
  for (QelScriptableObject* object : content_objects) mark(object);
  QxBvDocument::mark_references(runtime);
}

void QxBivaneDocument::take_sources_cache(const SSourceCachedInformation* given) {
  SSourceCachedInformation* own = get_sources_cache();
  // The given array must hold an entry for each of the QX_SOURCE_SLOTS slots, as all of them are
  // copied.
  if (!given || !own) return;
  SFullDocOptions& full = get_full_options();
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    own[slot] = given[slot];
    // The copied entry still points to the description of the document it came from; it has to
    // refer to this document's own source, which lives as long as the options do.
    own[slot].description = &full.options.source(slot);
  }
}

void QxBivaneDocument::take_all_documents_options(SQxBivaneAllDocumentsOptions* options, bool forced) {
  SQxBivaneAllDocumentsOptions* own = get_full_options().all_documents_options();
  // Passing the document's own options is a no-op, which keeps them from being assigned onto
  // themselves. Otherwise the contents change and the object stays, so pointers to it remain good.
  if (!options || !own || options == own) return;
  if (forced)
    own->assign(*options);
  else
    own->transfer(*options);
}
