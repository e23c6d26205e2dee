// The text document's in-memory converters (those of a file type run on the
// texts it loads and on the result it writes, and one run on the single
// text as an undoable edit), its own commands (the syntax languages, XML
// pretty-print and compact), the switch between read-only and editable
// kinds, and the sides of patch headers.
#include <memory>
#include <new>

#include "documents/doc_app.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_status.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_roles.h"
#include "platform/ansi_code_page.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError failure(int32_t code) { return QelSavedError(QelError(code)); }
QelSavedError unsupported_result() { return failure(QEL_ERR_NOT_SUPPORTED); }

// Keeps the first entries of a side-effect list, drops the rest.
void truncate_side_effects(CQELList<QelRefPtr<QxBivaneFilterSideEffects>>& entries, uint32_t keep) {
  while (entries.count() > keep) entries.erase(entries.last());
}

}  // namespace

// Runs one converter over the whole text. The output goes to a string of its own and replaces the
// text only on success, so a failure leaves the text as it was. A null converter, or one without a
// text filter, gives QEL_ERR_INCONSISTENT.
int32_t apply_converter_filter(QxBivaneFilter* converter, QelDescStr& text) {
  auto* text_converter = dynamic_cast<QxBivaneTextFilter*>(converter);
  QelTextFilter* filter = text_converter ? text_converter->get_text_filter() : nullptr;
  if (!filter) return QEL_ERR_INCONSISTENT;
  QelDescStr out;
  const int32_t code = QelTextFilter::filter_text(out, *filter, text, QelTextFilter::kOneString);
  if (qel_is_error(code)) return code;
  // The result carries the encoding of the input, so the next converter of a chain sees the same
  // one.
  out.set_encoding(text.get_encoding());
  text = out;
  return QEL_OK;
}

// --- converters on texts -------------------------------------------------------------------------

QxBivaneSideEffectLists QxBivaneTextDocument::side_effect_lists() {
  // The pointers lead to the document's own lists, not to copies: an entry added to a slot later
  // is visible through a record gathered earlier.
  QxBivaneSideEffectLists lists;
  for (int32_t slot = 0; slot < kSlots; ++slot) lists.lists[slot] = &side_effects(slot).entries;
  return lists;
}

QelSavedError QxBivaneTextDocument::check_text_size(uint64_t bytes, int32_t slot) const {
  // The limit itself is already too much: a text of exactly m_text_size_limit bytes is refused.
  if (bytes < m_text_size_limit) return ok();
  QelDescStr name;
  // The range is tested first because the slot is used as an index; a slot out of range is still
  // reported, as having no name.
  if (in_range(slot) && m_full.options.source(slot).url)
    m_full.options.source(slot).url->get_display_string(name);
  else
    name = qel_translate_desc(QelDescStr(u"(no name)"));
  return QelSavedError(QelError(
      QEL_ERR_NO_MEMORY,
      qel_translate_desc(QelDescStr(u"The text of $0 is too large: a text in memory must stay under 4 GiB")),
      name, QelDescStr(), QelDescStr(), QelDescStr(), QelDescStr()));
}

// Runs the converters in list order, each on what the one before it produced, and stops at the
// first failure. The text then holds the result of the converters that succeeded. Side effects are
// kept per slot: those of reading stay, those of writing last for the run. If reading left 2
// entries and an output converter adds 1, later output converters find 3 and the list ends with 2
// again.
QelSavedError QxBivaneTextDocument::run_text_converters(QxApp* application, QxConfig* converters, bool input,
                                                        SSourceDescription& source, int32_t slot,
                                                        const SQxPreparationContext& context, QelDescStr& text) {
  if (!in_range(slot)) return failure(QEL_ERR_INVALID_PARAMETER);
  SideEffects& effects = side_effects(slot);
  // The input run starts the slot's list anew; the output run keeps the
  // reading effects only.
  if (input) effects.reading_count = 0;
  // This also removes what a failed run left behind, since an early return skips the bookkeeping
  // at the end.
  truncate_side_effects(effects.entries, effects.reading_count);
  QxBivaneSideEffectLists lists = side_effect_lists();
  SQxFilterExpectation expectation;
  expectation.document_type = context.type ? context.type->options_entry() : nullptr;
  expectation.as_sub_document = context.as_sub_document;
  // A null list means no converters, yet the side-effect lists are still brought up to date.
  const uint32_t entries = converters ? converters->counter() : 0;
  for (uint32_t n = 0; n < entries; ++n) {
    auto* converter = dynamic_cast<QxBivaneFilterOptions*>(converters->find_by_number(n).get());
    if (!converter) continue;
    // Set up anew in each round, because the previous converter may have replaced the text and
    // applies_to must judge the current one.
    QelByteStream content;
    content.attach_memory(text.get_data(), text.byte_length());
    SEncodingProperties encoding;
    // applies_to is given a definite encoding: a text that names none is taken to be in the
    // system's ANSI code page.
    encoding.encoding = text.get_encoding() == QelEncoding::unspecified ? platform::ansi_code_page()
                                                                         : text.get_encoding();
    // A converter that does not apply is passed over and is no error.
    if (!converter->applies_to(application, &source, &content, &encoding, expectation, slot, &lists)) continue;
    QelRefPtr<QxBivaneFilter> filter(converter->create_filter(slot, &lists));
    const int32_t code = apply_converter_filter(filter.get(), text);
    if (qel_is_error(code)) {
      QelDescStr name;
      try {
        name = converter->get_name();
      } catch (const QelError&) {  // a nameless converter is still named in the message
        name = QelDescStr(u"?");
      }
      return QelSavedError(QelError(code, qel_translate_desc(QelDescStr(u"The converter \"$0\" failed")), name,
                                    QelDescStr(), QelDescStr(), QelDescStr(), QelDescStr()));
    }
    // Tested after each converter, because any of them can make the text grow; the next one never
    // starts on a text over the limit.
    const QelSavedError size = check_text_size(text.byte_length(), slot);
    if (qel_is_error(size.code())) return size;
    // Asked for only after the filter has run over the text. The entry is added at once, so the
    // following converters find it through lists.
    if (QelRefPtr<QxBivaneFilterSideEffects> left = filter->get_side_effects()) effects.entries.push_back(left);
  }
  if (input)
    effects.reading_count = effects.entries.count();
  else
    truncate_side_effects(effects.entries, effects.reading_count);
  return ok();
}

// --- display options and commands ------------------------------------------------------------------

void QxBivaneTextDocument::set_display_options(const STextDecorationOptions& display) {
  // Copies the options and then tells the watchers directly. The language commands call
  // copy_display_options alone and send their event through on_watched_event.
  copy_display_options(display);
  QelWatched::notify(QxPlainDocumentEvent(QxDocumentEvent::options_applied));
}

// Takes over these six fields and nothing else of the display options. A document without text
// options ignores the call.
void QxBivaneTextDocument::copy_display_options(const STextDecorationOptions& display) {
  QxBvTextDiffOptions* options = text_options();
  if (!options) return;
  options->display.language = display.language;
  options->display.inserted_text_decorations = display.inserted_text_decorations;
  options->display.deleted_text_decorations = display.deleted_text_decorations;
  options->display.changed_text_decorations = display.changed_text_decorations;
  options->display.ignored_change_text_decorations = display.ignored_change_text_decorations;
  options->display.treat_changed_as_inserted_deleted = display.treat_changed_as_inserted_deleted;
}

void QxBivaneTextDocument::fill_converter_pair() {
  // The file type is consulted only for the first fill; lists that are already there are kept.
  if (!m_converters.is_filled()) {
    // The output's file type is looked up through the output's completion.
    QxBvTextFileTypeOptions* file_type = nullptr;
    // Slot 3 is the result, whose file type is refreshed before it is read. Any other editable
    // slot takes the type that was resolved for source 0.
    if (editable_slot() == 3) {
      refresh_result_file_type_options();
      file_type = m_file_types[3].get();
    } else {
      file_type = lookup_file_type_options(m_cache[0].resolved_file_type_id);
    }
    SQxBivaneLoadSavePair copy;
    if (file_type) copy = file_type->filters;
    m_converters.loading = copy.loading;
    m_converters.saving = copy.saving;
  }
  SQxBivaneLoadSavePair pair;
  pair.loading = m_converters.loading;
  pair.saving = m_converters.saving;
  pair.ensure_xml_filters();
}

// Handles the language commands and the two XML commands. Every other number, and a language
// number beyond the list, returns success without any effect.
QelSavedError QxBivaneTextDocument::execute_command(int32_t command, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    if (command >= kFirstLanguageCommand && command <= kLastLanguageCommand) {
      CQELList<QelDescStr> names;
      get_language_names(names);
      // The commands are numbered in the order of the names: kFirstLanguageCommand + 2 selects the
      // third one.
      const uint32_t index = uint32_t(command - kFirstLanguageCommand);
      if (index >= names.count()) return ok();
      // The language alone: the decorations back to plain backgrounds.
      STextDecorationOptions display;
      uint32_t position = 0;
      for (const QelDescStr& name : names)
        if (position++ == index) display.language = name;
      display.treat_changed_as_inserted_deleted = false;
      copy_display_options(display);
      // Through the watcher callback: a document with a save target counts
      // its result as still to be handed on.
      on_watched_event(QxPlainDocumentEvent(QxDocumentEvent::options_applied), false);
      return ok();
    }
    const bool pretty = command == qx_resolve_xrc_id(QelDescStr(u"ID_EDIT_XMLPRETTYPRINT"));
    const bool compact = !pretty && command == qx_resolve_xrc_id(QelDescStr(u"ID_EDIT_XMLCOMPACT"));
    if (!pretty && !compact) return ok();
    // Only the single text is reformatted: a comparison is neither switched
    // to a merge nor asked for the converter's settings.
    if (!is_single_source()) return unsupported_result();
    // Under a locked user interface the kind is not switched. Whether the text can be edited is
    // then left to apply_text_changes, which needs a result editor. Otherwise the switch comes
    // before the converters are looked up, because it reloads the document and may move its source
    // to another slot.
    const bool locked = context() && context()->is_locked_ui();
    if (!locked && is_read_only_kind()) {
      const QelSavedError switched = set_read_only(false, ui);
      if (qel_is_error(switched.code())) return switched;
    }
    fill_converter_pair();
    QxBivaneFilterList* list = pretty ? m_converters.loading.get() : m_converters.saving.get();
    // Pretty-print is searched in the loading list and compact in the saving list, each by its
    // fixed name.
    QelSerializableSmartPtr<QxBivaneFilterOptions> converter =
        find_converter_by_name(QelDescStr(pretty ? u"pretty-print-xml" : u"compact-xml"), *list);
    if (!converter) return failure(QEL_ERR_INCONSISTENT);
    IQxTextCoordinator* coordinator = get_text_coordinator();
    QxBivaneSideEffectLists lists = side_effect_lists();
    // An error here ends the command before the text is touched.
    const int32_t edited = converter->edit(coordinator ? coordinator->get_dialog_parent() : nullptr, &lists);
    if (qel_is_error(edited)) return failure(edited);
    // Tested again instead of assumed, since edit ran in between; when the document is already
    // editable, nothing happens.
    if (!locked && is_read_only_kind()) {
      const QelSavedError switched = set_read_only(false, ui);
      if (qel_is_error(switched.code())) return switched;
    }
    return apply_text_converter(*converter, ui);
  });
}

// Applies one converter to the text in the editor as an undoable change. The side effects are
// replaced only after the change has succeeded, so after a failure they still describe the
// unchanged text.
QelSavedError QxBivaneTextDocument::apply_text_converter(QxBivaneFilterOptions& converter, VqUserInterface*) {
  if (!is_single_source()) return unsupported_result();
  if (!converter.is_active()) converter.set_activation_state(QxBivaneFilterOptions::kDefaultActivation);
  QxBivaneSideEffectLists lists = side_effect_lists();
  QelRefPtr<QxBivaneFilter> filter(converter.create_filter(0, &lists));
  auto* text_converter = dynamic_cast<QxBivaneTextFilter*>(filter.get());
  if (!text_converter) return unsupported_result();
  QelTextFilter* text_filter = text_converter->get_text_filter();
  // The change is made from single replacements, so a filter that can only produce a whole new
  // text is refused.
  if (!text_filter || !text_filter->edits_in_place()) return failure(QEL_ERR_NOT_IMPLEMENTED);
  const int32_t code = apply_text_changes(*text_filter);
  if (qel_is_error(code)) return failure(code);
  // The text is what this converter made of it: its side effects alone
  // describe it.
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    side_effects(slot).entries.clear();
    side_effects(slot).reading_count = 0;
  }
  if (QelRefPtr<QxBivaneFilterSideEffects> left = filter->get_side_effects()) side_effects(0).entries.push_back(left);
  return ok();
}

// Asks the filter for one replacement after another and carries each out in the result editor.
// Either all of them stay, as one undo step, or none does.
int32_t QxBivaneTextDocument::apply_text_changes(QelTextFilter& source) {
  if (!is_single_source()) return QEL_ERR_NOT_SUPPORTED;
  IQxResultEditor* editor = get_result_editor();
  if (!editor) return QEL_ERR_NOT_SUPPORTED;
  int32_t code = QEL_OK;
  uint32_t replaced = 0;
  // The replacements are one step of the editor: the command of the first
  // undoes and redoes them all.
  std::unique_ptr<QxBaseCommand> step;
  // The coordinator closes its undo step before and after: the change is
  // one step of its own.
  struct DocumentChange {
    IQxTextCoordinator* coordinator;
    explicit DocumentChange(IQxTextCoordinator* shown) : coordinator(shown) {
      if (coordinator) coordinator->begin_document_change();
    }
    ~DocumentChange() {
      if (coordinator) coordinator->end_document_change();
    }
    DocumentChange(const DocumentChange&) = delete;
    DocumentChange& operator=(const DocumentChange&) = delete;
  } bracket(get_text_coordinator());
  {
    // The inner block ends this object's life before the failure handling below calls undo. The
    // bracket around it lives until the function returns, so the rollback or the storing of the
    // step still falls inside it.
    QxResultEditorChange change(editor);
    QelDescStr chunk = editor->get_text();
    // The text and each replacement are brought to UTF-8, so that the filter's positions and the
    // inserted pieces belong to one encoding.
    if (chunk.get_encoding() != QelEncoding::utf8) code = chunk.convert(QelEncoding::utf8, 0);
    source.reset(0);
    // The whole text is passed as a single chunk, so the end of input is announced before the
    // first request.
    source.set_end_of_input();
    while (!qel_is_error(code)) {
      uint64_t start = 0, end = 0;
      int64_t delta = 0;
      QelDescStr replacement;
      code = source.get_next_replacement(start, end, replacement, delta, chunk);
      // Must come before the test for kPiece, which would otherwise end the loop early. There is
      // no more text to supply, so the filter is simply asked again.
      if (code == QEL_ERR_NEED_MORE) {
        code = QEL_OK;
        continue;
      }
      // Any other code ends the loop: success means that no replacements are left, an error leads
      // to the rollback below.
      if (code != QelTextFilter::kPiece) break;
      // Equal positions are valid and insert: 5 to 5 has length 0, 5 to 8 replaces a length of 3.
      // The test keeps the unsigned subtraction below from wrapping.
      if (end < start) {
        code = QEL_ERR_INCONSISTENT;
        break;
      }
      // An empty replacement is a plain deletion and needs no conversion.
      if (replacement.get_encoding() != QelEncoding::utf8 && !replacement.is_empty() &&
          qel_is_error(code = replacement.convert(QelEncoding::utf8, 0)))
        break;
      // Only the first replacement is given a place for its command: with three of them the calls
      // receive &step, null and null.
      code = replace_result_range(editable_slot(), int64_t(start), int64_t(end - start), replacement,
                                  replaced ? nullptr : &step);
      if (qel_is_error(code)) break;
      ++replaced;
      code = QelTextFilter::kPiece;
    }
  }
  // The count decides about undo: if the first replacement fails, nothing was added to the editor,
  // and undoing would take back an earlier edit of the user. A step that was already made is freed
  // on return.
  if (qel_is_error(code)) {
    // Nothing half done: the replacements made so far go with the step.
    if (replaced) editor->undo();
    if (m_processor.is_in_transaction()) m_processor.RollbackTransaction();
    return code;
  }
  // The processor takes over the command. A filter that found nothing to replace leaves step null,
  // and the undo history stays as it was.
  if (step) m_processor.Store(step.release());
  return code;
}

// --- read-only and editable --------------------------------------------------------------------------

QelSavedError QxBivaneTextDocument::set_read_only(bool read_only, VqUserInterface* ui) {
  // Changes the kind by closing, adjusting the options and reloading. A call for the state the
  // document is already in does nothing, not even a reload.
  if (read_only == is_read_only_kind()) return ok();
  bool changed[QX_SOURCE_SLOTS] = {};
  bool any_changed = false;
  // Changed sources are determined before the close, and the flags are used further down to unload
  // just those. A failure here or in the close returns before the options are altered.
  QelSavedError result = find_changed_sources(false, 5, ui, changed, any_changed);
  if (qel_is_error(result.code())) return result;
  result = close(nullptr, ui, true);
  if (qel_is_error(result.code())) return result;
  // A single text may be held only as the result, in slot 3. It moves to slot 0, slot 3 is
  // emptied, and the event carries the options from before the move.
  if (is_single_source() && !has_source(0) && has_source(3)) {
    const QxBivaneDocumentSOptions previous = m_full.options;
    m_full.options.source(0) = m_full.options.source(3);
    m_full.options.source(3) = SSourceDescription();
    on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  }
  discard_work();
  unload_changed_sources(changed);
  // Cleared so that the reload does not take the sources for loaded.
  m_state.sources_loaded = false;
  // The number of sources is worked out from the old kind before that is overwritten: 1 for a
  // single text, 2 for a kind with two sources, otherwise 3. Only the read-only part of the kind
  // changes.
  const int32_t k = kind();
  const int32_t sources = is_single_source() ? 1 : qx_kind_source_count(k) == 2 ? 2 : 3;
  m_full.options.kind = compute_document_kind(read_only, sources);
  QelSavedError reloaded = reload_after_options_change(ui, nullptr);
  // The reload reads the sources without a user interface, and a comparison
  // needs one: it runs here, and the coordinators are told.
  if (!qel_is_error(reloaded.code()) && ui && is_comparison_kind(kind()) && is_loaded() &&
      !m_state.differences_computed)
    reloaded = compute_differences(ui, true);
  return reloaded;
}

// --- patch headers ---------------------------------------------------------------------------------------

void QxBivaneTextDocument::fill_patch_header_side(QelUnixDiff::SPatch& header, int32_t side, int32_t role) {
  // A patch header has two sides, 0 and 1; any other number is ignored.
  if (side < 0 || side > 1) return;
  const QelDateTime epoch(QelDateTime::kUnixEpoch);
  if (in_range(role) && m_full.options.source(role).url) {
    const SQxFileMetaData& metadata = m_cache[role].last_metadata;
    // The deleted flag means something only when the mask says it was filled in. A deleted file
    // gets the epoch, the usual mark in patches for a file that does not exist, but keeps its
    // name.
    const bool missing = (metadata.mask & SQxFileMetaData::kDeleted) && metadata.deleted;
    if (missing)
      header.dates[side] = epoch;
    else if (metadata.mask & SQxFileMetaData::kModificationDate)
      header.dates[side] = QelDateTime(metadata.modification_date);
    else
      header.dates[side] = QelDateTime::now();
    m_full.options.source(role).url->get_display_string(header.names[side]);
    return;
  }
  // A source in use without a URL has no file date or path, so the current time and the display
  // name of its role take their place.
  if (in_range(role) && source_in_use(role)) {
    header.dates[side] = QelDateTime::now();
    header.names[side] = qel_get_role_display_name(role);
    return;
  }
  // No source on this side: the date is the epoch, and the name stays as the caller left it.
  header.dates[side] = epoch;
}
