// The text document: loading, comparing and writing texts.
#include "documents/text/doc_text_document.h"

#include <cmath>
#include <exception>
#include <new>
#include <string>

#include "documents/doc_merge_events.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_roles.h"
#include "foundation/text/qel_unicode.h"
#include "options/filetypes/options_document_options.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "platform/ansi_code_page.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneTextDocument, QxBivaneFileBasedDocument);

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError unsupported() { return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED)); }

// An empty text in the memory encoding.
QelDescStr empty_utf8() {
  QelDescStr text;
  text.set_encoding(QelEncoding::utf8);
  return text;
}

QelRunnableBreaker* breaker_of(VqUserInterface* ui) { return ui; }

// Whether the bytes hold one of 0x80 and above.
bool has_high_bytes(const QelDescStr& text) {
  return qel_ascii_prefix(text.get_data(), text.byte_length()) < text.byte_length();
}

// The name a message gives a source.
QelDescStr display_name_of(const SSourceDescription& source) {
  QelDescStr name;
  if (source.url)
    source.url->get_display_string(name);
  else
    name = qel_translate_desc(QelDescStr(u"(no name)"));
  return name;
}

// The OLE date of 1970-01-01 00:00:00.
constexpr double kUnixEpochDays = 25569.0;

}  // namespace

// --- free helpers ------------------------------------------------------------------------

QelDescStr get_input_text(const QelLCSTextArrayInput& input) {
  const QelTextArray* array = input.get_text_array();
  if (!array || array->get_token_count() == 0) return QelDescStr();
  return array->get_whole_text();
}

uint32_t get_majority_line_delimiter(const QelLCSTextArrayInput& input) {
  const QelTextArray* array = input.get_text_array();
  if (!array) return QxLineDelimiterKind::kKeepExisting;
  uint64_t counts[5] = {};
  const uint32_t lines = array->get_token_count();
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t kind = qel_trailing_line_delimiter_kind(input.item_text(i));
    if (kind < 5) ++counts[kind];
  }
  uint32_t best = QxLineDelimiterKind::kKeepExisting;
  uint64_t best_count = 0;
  for (uint32_t kind = 0; kind < 5; ++kind) {
    if (counts[kind] > best_count) {
      best = kind;
      best_count = counts[kind];
    }
  }
  return best;
}

int32_t classify_epoch_date(const SQxFileMetaData& metadata, int32_t date_index) {
  double date = std::numeric_limits<double>::quiet_NaN();
  switch (date_index) {
    case 0:
      if (metadata.mask & SQxFileMetaData::kModificationDate) date = metadata.modification_date;
      break;
    case 1:
      if (metadata.mask & SQxFileMetaData::kAccessDate) date = metadata.access_date;
      break;
    case 2:
      if (metadata.mask & SQxFileMetaData::kCreationDate) date = metadata.creation_date;
      break;
    default:
      break;
  }
  if (std::isnan(date)) return 2;
  // Seconds rounded to the nearest: a stored double of 23:59:59 may lie a
  // hair above or below it.
  const double seconds = std::round((date - kUnixEpochDays) * 86400.0);
  return seconds <= 172799.0 ? 1 : 0;
}

void count_couple_statistics(STextCoupleCounts& blocks, STextCoupleCounts& lines, int64_t first_line,
                             int64_t end_line, uint32_t first_change, uint32_t end_change,
                             const QelLCSDiff::ChangeList& changes) {
  if (first_change >= end_change) return;
  int64_t position = first_line;
  for (uint32_t i = first_change; i < end_change; ++i) {
    const QelLCSDiff::SChange& change = *changes.item(i);
    // line0 / deleted: the first side; line1 / inserted: the second.
    if (change.ignored()) {
      ++blocks.ignored;
      lines.ignored += change.deleted + change.inserted;
    } else if (change.deleted && change.inserted) {
      ++blocks.changed;
      lines.changed += change.deleted + change.inserted;
    } else if (change.inserted) {
      ++blocks.inserted;
      lines.inserted += change.inserted;
    } else {
      ++blocks.deleted;
      lines.deleted += change.deleted;
    }
    if (change.line0 > position) {
      ++blocks.unchanged;
      lines.unchanged += change.line0 - position;
    }
    position = change.line0 + change.deleted;
  }
  if (end_line > position) {
    ++blocks.unchanged;
    lines.unchanged += end_line - position;
  }
}

void complete_output_source(SSourcesCachePointersProxy& sources) {
  SSourceCachedInformation* left = sources.count() == 4 ? sources.get(0) : nullptr;
  SSourceCachedInformation* output = sources.count() == 4 ? sources.get(3) : nullptr;
  if (!left || !output || !left->description || !output->description)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"complete_output_source needs four described sources"));
  SSourceDescription& description = *output->description;
  if (description.saving().encoding == QelEncoding::unspecified) {
    // An output told not to follow its sources' encoding (a result
    // encoding given on the command line) keeps that.
    const bool coherent = description.saving().keep_coherent_signatures;
    description.saving().assign_encoding(left->description->saving());
    if (!coherent) description.saving().keep_coherent_signatures = false;
  }
  output->resolved_file_type_id = description.file_type_id == qx_unresolved_file_type()
                                      ? left->resolved_file_type_id
                                      : description.file_type_id;
}

// --- current work --------------------------------------------------------------------------

void QxBivaneTextDocument::SCurrentWork::clear() {
  merged_chunks.remove(0, merged_chunks.count());
  conflicts.remove(0, conflicts.count());
  outputs.remove(0, outputs.count());
  strings.remove(0, strings.count());
}

QelLCSDiff::SConflict& QxBivaneTextDocument::SCurrentWork::append_conflict() {
  QelLCSDiff::SConflict fresh;
  int32_t* fields = &fresh.first_a;
  for (int32_t i = 0; i < 12; ++i) fields[i] = -1;
  conflicts.push_back(fresh);
  return *conflicts.item(conflicts.count() - 1);
}

// --- life cycle ------------------------------------------------------------------------------

QxBivaneTextDocument::QxBivaneTextDocument() : QelWatchableForward<QxBivaneFileBasedDocument>(nullptr) {
  // A patch or a merged text reads the line changes alone; the reports and
  // the character-level merge complete the lower levels when they ask.
  m_state.engine.set_lower_levels_deferred(true);
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    m_cache[slot].description = &m_full.options.source(slot);
    m_actual[slot] = new SEncodingProperties;
  }
}

QxBivaneTextDocument::~QxBivaneTextDocument() {
  close_and_release();
  QelWatched::release_watchers();
}

QxBivaneDocumentType* QxBivaneTextDocument::get_document_type() const { return &qx_text_document_type(); }

QelSavedError QxBivaneTextDocument::initialise(QxApp* context, const SOptions& options,
                                               SSourceCachedInformation* sources_cache,
                                               SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                                               uint32_t context_word, uint32_t /*flags*/, VqUserInterface* ui) {
  update_from_context(context, activity, context_word);
  m_processor.set_owner(this);
  m_full.options = options;
  take_sources_cache(sources_cache);
  m_full.options.document_type = &qx_text_document_type();
  // Event flag 1: taking the first options changes nothing a save target
  // would have to be told of.
  if (options_set) apply_options(options_set, true, 1, ui);
  return ok();
}

bool QxBivaneTextDocument::apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                                         VqUserInterface* ui) {
  // The display waits for the whole change: no view redraws a half-taken
  // option set or a comparison still being recomputed.
  struct SuspendedUpdates {
    explicit SuspendedUpdates(VqUserInterface* given) : held(given) {
      if (held) held->suspend_updates(true);
    }
    ~SuspendedUpdates() {
      if (held) held->suspend_updates(false);
    }
    VqUserInterface* held;
  } suspended(ui);
  const bool shared_equal = QxBivaneDocument::apply_options(options, forced, flags, ui);
  SQxBivaneAllDocumentsOptions* current = get_all_documents_options();
  if (!options || options == current) return shared_equal;
  if (current && options->is_equal(*current)) return shared_equal;
  const bool recompare = !current || options_need_recompare(*options, *current);
  if (!recompare) {
    // Display-only changes are stored; the watchers hear of them all the same.
    m_full.set_all_documents_options(options);
    refresh_file_type_options();
  } else {
    const bool up_to_date = all_sources_ready();
    discard_work();
    // The texts are read again when what reads them changed: the shared
    // converters or file types, or the text converters of the default text
    // file type (a recomparison of the texts they made would not show them).
    const bool reload = !current || current->shared_lists_differ(*options) ||
                        QxTextDocumentOptions::loading_converters_differ(*current, *options);
    m_full.set_all_documents_options(options);
    // The slots' file types are those of the new set: a recomparison takes
    // their ignorable-text rules.
    refresh_file_type_options();
    if (reload) {
      unload_sources();
      if (up_to_date) {
        (void)load_and_compare(ui);
        notify_coordinators_loaded();
      }
    } else if (up_to_date) {
      (void)compute_differences(ui, true);
    }
  }
  QelWatched::notify(QxPlainDocumentEvent(QxDocumentEvent::options_applied));
  on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(false, true, false), flags != 0);
  return shared_equal;
}

bool QxBivaneTextDocument::options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                                                  const SQxBivaneAllDocumentsOptions& current) {
  return QxTextDocumentOptions::options_need_recompare(const_cast<SQxBivaneAllDocumentsOptions&>(current),
                                                       const_cast<SQxBivaneAllDocumentsOptions&>(next));
}

void QxBivaneTextDocument::unload_sources() {
  m_state.sources_loaded = false;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    m_texts[slot].release();
    m_loaded[slot] = false;
    m_actual[slot] = new SEncodingProperties;
    m_errors[slot] = QelSavedError();
    forget_guess(slot);
  }
  m_state.differences_computed = false;
  m_state.engine.release_context();
}

void QxBivaneTextDocument::discard_work() {
  m_processor.clear_all();
  m_work.clear();
  m_state.differences_computed = false;
  m_state.engine.release_context();
}

void QxBivaneTextDocument::unload_source(int32_t slot) { reset_source_slot(slot, false); }

QelSavedError QxBivaneTextDocument::create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) {
  // The text coordinator is the GUI's (registered with the type's
  // windows); a headless program has none and shows nothing.
  coordinator = nullptr;
  const QelSavedError made(
      qx_create_document_coordinator(qx_text_document_type().key(), this, frame, coordinator));
  if (!qel_is_error(made.code()) && coordinator) attach_coordinator(coordinator);
  return made;
}

QelSavedError QxBivaneTextDocument::ensure_loaded(int32_t, VqUserInterface* ui) {
  if (!m_state.sources_loaded) return load_and_compare(ui);
  return ok();
}

// --- options -------------------------------------------------------------------------------------

QxBvTextDiffOptions* QxBivaneTextDocument::text_options() const {
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  return all ? get_text_document_options(*all) : nullptr;
}

QxBvTextFileTypeOptions* QxBivaneTextDocument::lookup_file_type_options(const QelGuid& file_type) const {
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  return all ? find_text_file_type_options(*all, file_type) : nullptr;
}

SQxPreparationContext QxBivaneTextDocument::preparation_context() const {
  SQxPreparationContext context;
  context.type = &qx_text_document_type();
  context.as_sub_document = activity().as_sub_document;
  return context;
}

// --- text operations -----------------------------------------------------------------------------

QelSavedError QxBivaneTextDocument::convert_to_memory_encoding(const SSourceDescription& source, QelDescStr& text,
                                                               QelRunnableBreaker* breaker) const {
  if (text.is_empty()) return ok();
  if (breaker && !breaker->keep_going())
    return QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user")));
  if (text.get_encoding() == QelEncoding::utf8) {
    QelSavedError invalid;
    if (!text.check_utf(&invalid)) return invalid;
  }
  const uint32_t from = text.get_encoding();
  const int32_t code = text.convert(QelEncoding::utf8, source.loading().allow_approximations ? 0u : 1u);
  if (qel_is_error(code)) {
    const QelDescStr name = display_name_of(source);
    return QelSavedError(QelError(code,
                                  qel_translate_desc(QelDescStr(
                                      u"could not convert file $0 from '$1' encoding to memory encoding")),
                                  name, QelDescStr(QelMbcsTool::get_encoding_name(from).c_str()), QelDescStr(), QelDescStr(), QelDescStr()));
  }
  QelSavedError binary;
  if (!text.test_binary(&binary)) return binary;
  return ok();
}

void QxBivaneTextDocument::compute_saving_encoding(QelSerializableSmartPtr<SEncodingProperties>& result,
                                                   const SSourceDescription& source, int32_t* origin) const {
  const SEncodingProperties* common = nullptr;
  if (source.saving().keep_coherent_signatures) {
    bool mixed = false;
    for (int32_t slot = 0; slot < kSlots && !mixed; ++slot) {
      if (!m_full.options.source(slot).url) continue;
      const SEncodingProperties& actual = *m_actual[slot];
      if (actual.encoding == QelEncoding::unspecified) continue;
      if (!common) {
        common = &actual;
      } else if (common->encoding != actual.encoding || common->use_signature != actual.use_signature) {
        mixed = true;
      }
    }
    if (mixed) common = nullptr;
  }
  make_effective_encoding(result, source.loading(), source.saving(), common, origin);
}

void QxBivaneTextDocument::refresh_result_file_type_options() {
  SSourcesCache::PointersProxy sources(m_cache, kSlots);
  complete_output_source(sources);
  QxBvTextFileTypeOptions* options = lookup_file_type_options(m_cache[3].resolved_file_type_id);
  if (options != m_file_types[3].get()) m_file_types[3] = options;
}

void QxBivaneTextDocument::refresh_file_type_options() {
  for (int32_t slot = 0; slot < 3; ++slot)
    if (m_file_types[slot]) m_file_types[slot] = lookup_file_type_options(m_cache[slot].resolved_file_type_id);
  if (m_file_types[3]) refresh_result_file_type_options();
}

void QxBivaneTextDocument::reset_source_slot(int32_t slot, bool keep_metadata) {
  if (!in_range(slot)) return;
  const bool had_text = !m_texts[slot].is_empty() || m_loaded[slot];
  m_loaded[slot] = false;
  m_texts[slot].release();
  m_actual[slot] = new SEncodingProperties;
  m_errors[slot] = QelSavedError();
  forget_guess(slot);
  if (!keep_metadata) {
    m_metadata[slot] = SQxFileMetaData();
    if (had_text) {
      m_state.differences_computed = false;
      m_state.engine.release_context();
    }
  }
}

QelDescStr QxBivaneTextDocument::get_slot_text(int32_t slot) const {
  if (!in_range(slot) || qel_is_error(m_errors[slot].code())) return empty_utf8();
  return m_texts[slot];
}

bool QxBivaneTextDocument::all_sources_ready() const {
  for (int32_t slot = 0; slot < 3; ++slot)
    if (m_full.options.source(slot).url && !m_loaded[slot]) return false;
  return m_state.differences_computed;
}

int32_t QxBivaneTextDocument::check_sources_unchanged(VqUserInterface* ui) {
  for (int32_t slot = 0; slot < 3; ++slot) {
    IQxDCVFSUrl* url = m_full.options.source(slot).url.get();
    if (!url || m_loaded[slot]) continue;
    QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
    if (!item) continue;
    SSourceCachedInformation probe(m_cache[slot]);
    if (probe.refresh_last_metadata(item.get(), ui) && m_state.differences_computed) return QEL_ERR_BASE_CHANGED;
  }
  return QEL_OK;
}

bool QxBivaneTextDocument::no_load_errors() const {
  for (int32_t slot = 0; slot < 3; ++slot)
    if (m_errors[slot].code() != QEL_OK) return false;
  return true;
}

uint32_t QxBivaneTextDocument::get_line_delimiter(int32_t slot) const {
  if (!in_range(slot)) return QxLineDelimiterKind::kKeepExisting;
  const uint32_t saving = m_full.options.source(slot).saving().line_delimiter;
  if (saving != QxLineDelimiterKind::kKeepExisting || !m_loaded[slot]) return saving;
  // The delimiter that ends the first line.
  const QelDescStr& text = m_texts[slot];
  const uint8_t* bytes = text.get_data();
  for (uint32_t i = 0; i < text.byte_length(); ++i) {
    if (bytes[i] == '\n') return QxLineDelimiterKind::kLf;
    if (bytes[i] == '\r')
      return i + 1 < text.byte_length() && bytes[i + 1] == '\n' ? QxLineDelimiterKind::kCrLf
                                                                 : QxLineDelimiterKind::kCr;
  }
  return QxLineDelimiterKind::kKeepExisting;
}

QelSavedError QxBivaneTextDocument::make_automatic_merge_text(QelDescStr& text, int32_t reference,
                                                              SMergedTextSettings::ConflictRangeList* ranges) const {
  SMergedTextSettings settings;
  settings.line_delimiter = SMergedTextSettings::kOwnDelimiters;
  settings.end_with_delimiter = true;
  settings.allow_conflicts = true;
  settings.mark_conflicts = true;
  settings.only_change = reference;
  settings.conflict_ranges = ranges;
  return m_state.engine.build_merged_text(text, &settings);
}

QelDescStr QxBivaneTextDocument::get_conflict_text(QelRunnableBreaker* breaker, int32_t conflict,
                                                   int32_t resolution_kind) {
  SMergedTextSettings settings;
  if (QxBvTextDiffOptions* options = text_options())
    static_cast<SInclusiveTextLookAndFeel&>(settings) = options->comparison.inclusive_text_look_and_feel;
  QelTextDiffMerge::LineList lines;
  bool must_end = false;
  const int32_t code =
      m_state.engine.realize_merge_result(breaker, conflict, resolution_kind, lines, must_end, settings);
  if (qel_is_error(code)) throw QelError(code);
  QelDescStr out = empty_utf8();
  for (auto it = lines.begin(); it != lines.end(); ++it)
    if (!out.append(*it)) throw QelError(QEL_ERR_NO_MEMORY);
  return out;
}

// --- texts -------------------------------------------------------------------------------------

bool QxBivaneTextDocument::editable_slot_is(int32_t slot) const {
  return slot == (is_single_source() ? 0 : 3);
}

QelDescStr QxBivaneTextDocument::get_text(int32_t role) {
  if (role == 3 || role == kAutomaticMergeRole || (role >= 0 && role < kSlots && has_source(role))) {
    if (IQxResultEditor* editor = get_result_editor(); editor && (role == 3 || is_single_source()))
      return editor->get_text();
    if (role == kAutomaticMergeRole) {
      QelDescStr text;
      const QelSavedError built = make_automatic_merge_text(text, -1);
      // This accessor raises its failures (as for a role it has not).
      if (qel_is_error(built.code())) built.rethrow();
      return text;
    }
    return get_slot_text(role);
  }
  throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"get_text with invalid role $0"), qel_get_role_key(role));
}

QelDescStr QxBivaneTextDocument::engine_text(int32_t slot) const {
  if (qel_is_error(m_errors[slot].code()) || !m_loaded[slot]) return empty_utf8();
  return m_texts[slot];
}

// --- loading ---------------------------------------------------------------------------------------

QelSavedError QxBivaneTextDocument::load_and_compare(VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    if (all_sources_ready()) return ok();
    const int32_t unchanged = check_sources_unchanged(ui);
    if (unchanged != QEL_OK)
      return QelSavedError(
          QelError(unchanged, QEL_STR(u"The data used as the base of current work changed unexpectedly")));
    SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
    if (all) {
      SSourcesCache::PointersProxy proxy(m_cache, kSlots);
      const QelSavedError prepared = prepare_sources(context(), all->shared, proxy, ui, preparation_context());
      if (qel_is_error(prepared.code())) return prepared;
    }
    const int32_t k = kind();
    // The left always, the right beside it, the ancestor of three-way kinds.
    const int32_t count = is_three_way_kind(k) ? 3 : k >= QxDocumentKind::kDiff2 ? 2 : 1;
    for (int32_t slot = QxSlot::kLeft; slot < count; ++slot) {
      const QelSavedError loaded = load_source(slot, ui);
      if (qel_is_error(loaded.code())) return loaded;
    }
    if (count > 1) settle_guessed_encodings(ui);
    m_state.sources_loaded = true;
    if (QxDocumentKind::is_single_source(k)) mark_saved();
    refresh_result_file_type_options();
    if (is_comparison_kind(k)) return compute_differences(ui, false);
    return ok();
  });
}

QelSavedError QxBivaneTextDocument::load_source(int32_t slot, VqUserInterface* ui) {
  const QelSavedError result = load_source_text(slot, is_comparison_kind(kind()), ui);
  m_errors[slot] = result;
  if (result.code() == QEL_ERR_BASE_CHANGED) return result;
  m_cache[slot].close_stream();
  return ok();
}

QelSavedError QxBivaneTextDocument::load_source_text(int32_t slot, bool run_converters, VqUserInterface* ui) {
  m_file_types[slot] = lookup_file_type_options(m_cache[slot].resolved_file_type_id);
  SSourceDescription& source = m_full.options.source(slot);
  if ((!source.url && !m_cache[slot].stream) || m_loaded[slot]) return ok();
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document has no options")));
  // What the computed work stands on: the metadata recorded when the slot
  // was loaded, else those cached before this preparation (which refreshes
  // them from the file).
  const SQxFileMetaData recorded = m_metadata[slot].mask ? m_metadata[slot] : m_cache[slot].last_metadata;
  const QelSavedError prepared = prepare_source(m_cache[slot], context(), ui, all->shared, preparation_context());
  if (qel_is_error(prepared.code())) return prepared;
  if (recorded.mask && m_state.differences_computed &&
      SSourceCachedInformation::metadata_differs(recorded, m_cache[slot].last_metadata))
    return QelSavedError(
        QelError(QEL_ERR_BASE_CHANGED, QEL_STR(u"The data used as the base of current work changed unexpectedly")));
  if (!m_cache[slot].stream) return QelSavedError(QelError(QEL_ERR_INCONSISTENT));
  {
    // A stream that knows its length says at once that it cannot fit.
    IQxDCFileStream& stream = *m_cache[slot].stream;
    uint64_t length = 0;
    try {
      if (stream.IsSeekable()) length = stream.Length();
    } catch (const QelError&) {
      length = 0;  // the reader finds out
    }
    if (const QelSavedError size = check_text_size(length, slot); qel_is_error(size.code())) return size;
  }

  // Read the whole stream: the mark first, then the loading encoding.
  const SEncodingProperties& loading = source.loading();
  const bool given = loading.encoding != QelEncoding::unspecified;
  QelDescStr text;
  bool mark = false;
  uint32_t found = QelEncoding::unspecified;
  bool settled = false;
  {
    QelByteStream bytes(m_cache[slot].stream.get(), false);
    // Only a byte-order mark decides: the content is never guessed (an
    // unmarked text is the loading encoding's, else the system's).
    const bool look_for_mark = loading.use_signature || !given;
    // A stream that cannot go back (a pipe, the standard input) is read
    // whole first, and its mark looked for in what was read.
    QelDescStr raw;
    QelByteStream buffered;
    QelByteStream* input = &bytes;
    if (look_for_mark && !bytes.is_seekable()) {
      QelTextStreamReader whole(QelByteStreamIter(&bytes, 0), QelEncoding::cp1252, false);
      const bool good = whole.read(raw);
      if (!good || whole.status_code() >= QEL_ERR_FIRST) return QelSavedError(whole.get_status());
      if (!bytes.is_ok()) return QelSavedError(bytes.get_status());
      if (const QelSavedError size = check_text_size(raw.byte_length(), slot); qel_is_error(size.code())) return size;
      buffered.attach_memory(raw.get_data(), raw.byte_length());
      input = &buffered;
    }
    QelTextStreamReader reader(QelByteStreamIter(input, 0), loading.encoding, look_for_mark);
    reader.prepare();
    reader.set_detect(false);
    const uint64_t text_start = reader.position().position();
    const bool good = reader.read(text);
    if (!good || reader.status_code() >= QEL_ERR_FIRST) return QelSavedError(reader.get_status());
    if (!input->is_ok()) return QelSavedError(input->get_status());
    mark = reader.mark_found();
    settled = reader.is_settled() || mark;
    found = reader.get_encoding();
    // The reader keeps whole units only: bytes after the last whole unit of
    // a UTF-16 or UTF-32 text would be lost to every comparison and write.
    const uint64_t read_bytes = reader.position().position() - text_start;
    if (read_bytes != text.byte_length()) {
      const QelDescStr encoding_name(QelMbcsTool::get_encoding_name(found).c_str());
      return QelSavedError(QelError(
          QEL_ERR_TRUNCATED_CHAR,
          qel_translate_desc(QelDescStr(u"file $0 ends inside a character of '$1': $2 of its bytes make no whole "
                                        u"character and would be lost")),
          display_name_of(source), encoding_name, QelDescStr(std::to_string(read_bytes - text.byte_length()).c_str()),
          QelDescStr(), QelDescStr()));
    }
  }
  if (const QelSavedError size = check_text_size(text.byte_length(), slot); qel_is_error(size.code())) return size;
  if (found == QelEncoding::unspecified) found = platform::ansi_code_page();
  text.set_encoding(found);
  // Unmarked text under a UTF-8 system, with no encoding given, is a guess:
  // UTF-8 while it is, else Windows-1252, which maps every byte both ways,
  // so that saving gives the same bytes back. Plain ASCII is both.
  EGuess guess = EGuess::kNone;
  if (!given && !mark && found == QelEncoding::utf8 && platform::ansi_code_page() == QelEncoding::utf8 &&
      has_high_bytes(text)) {
    guess = text.check_utf(nullptr) ? EGuess::kUtf8 : EGuess::kEightBit;
    if (guess == EGuess::kEightBit) {
      found = QelEncoding::cp1252;
      text.set_encoding(found);
      settled = true;
    }
  }
  // Unmarked UTF-8 under a UTF-8 system is what the system found, but only
  // text beyond ASCII tells it: plain ASCII settles nothing, so that an
  // ASCII ancestor keeps the sides' common encoding.
  if (!mark && found == QelEncoding::utf8 && !given) settled = has_high_bytes(text);
  m_actual[slot] = new SEncodingProperties;
  if (settled) {
    m_actual[slot]->encoding = found;
    m_actual[slot]->use_signature = mark;
  }
  forget_guess(slot);
  // Only a comparison reads a guessed slot again (its copy shares the
  // text's buffer while no converter changes the text).
  QelDescStr bytes;
  const bool keep_bytes = guess == EGuess::kUtf8 && is_comparison_kind(kind());
  const QelSavedError decoded = decode_slot_text(slot, text, run_converters, keep_bytes ? &bytes : nullptr, ui);
  if (qel_is_error(decoded.code())) return decoded;
  m_texts[slot] = text;
  m_loaded[slot] = true;
  m_guess[slot] = guess;
  m_guessed_bytes[slot] = bytes;
  m_metadata[slot] = m_cache[slot].last_metadata;
  return ok();
}

QelSavedError QxBivaneTextDocument::decode_slot_text(int32_t slot, QelDescStr& text, bool run_converters,
                                                     QelDescStr* bytes, VqUserInterface* ui) {
  SSourceDescription& source = m_full.options.source(slot);
  QelSavedError converted = convert_to_memory_encoding(source, text, breaker_of(ui));
  if (qel_is_error(converted.code())) return converted;
  // UTF-8 may take more bytes than the text read.
  if (const QelSavedError size = check_text_size(text.byte_length(), slot); qel_is_error(size.code())) return size;
  if (bytes) *bytes = text;
  if (run_converters && m_file_types[slot]) {
    const QelSavedError filtered = run_text_converters(context(), m_file_types[slot]->filters.loading.get(), true,
                                                       source, slot, preparation_context(), text);
    if (qel_is_error(filtered.code())) return filtered;
  }
  return ok();
}

void QxBivaneTextDocument::forget_guess(int32_t slot) {
  m_guess[slot] = EGuess::kNone;
  m_guessed_bytes[slot].release();
}

void QxBivaneTextDocument::settle_guessed_encodings(VqUserInterface* ui) {
  bool eight_bit = false;
  for (int32_t slot = 0; slot < 3; ++slot)
    eight_bit = eight_bit || (m_loaded[slot] && m_guess[slot] == EGuess::kEightBit);
  const EGuess wanted = eight_bit ? EGuess::kSharedEightBit : EGuess::kUtf8;
  for (int32_t slot = 0; slot < 3; ++slot) {
    if (!m_loaded[slot] || m_guess[slot] == wanted || m_guessed_bytes[slot].is_empty() ||
        (m_guess[slot] != EGuess::kUtf8 && m_guess[slot] != EGuess::kSharedEightBit))
      continue;
    const uint32_t encoding = eight_bit ? QelEncoding::cp1252 : QelEncoding::utf8;
    QelDescStr text = m_guessed_bytes[slot];
    text.set_encoding(encoding);
    const QelSavedError decoded = decode_slot_text(slot, text, is_comparison_kind(kind()), nullptr, ui);
    if (qel_is_error(decoded.code())) {
      reset_source_slot(slot, true);
      m_errors[slot] = decoded;
      continue;
    }
    m_texts[slot] = text;
    m_guess[slot] = wanted;
    m_actual[slot] = new SEncodingProperties;
    m_actual[slot]->encoding = encoding;
    m_actual[slot]->use_signature = false;
  }
}

QelSavedError QxBivaneTextDocument::check_guessed_bytes_kept(uint32_t encoding, uint32_t slots) const {
  for (int32_t slot = 0; slot < 3; ++slot) {
    if (!(slots & (1u << slot)) || !m_loaded[slot]) continue;
    if (m_guess[slot] != EGuess::kEightBit && m_guess[slot] != EGuess::kSharedEightBit) continue;
    if (m_actual[slot]->encoding == encoding || !has_high_bytes(m_texts[slot])) continue;
    const QelDescStr name = display_name_of(m_full.options.source(slot));
    return QelSavedError(QelError(
        QEL_ERR_CHAR_LOST,
        qel_translate_desc(QelDescStr(u"file $0 is not valid UTF-8 and was read byte for byte as '$1': written in "
                                      u"'$2' its bytes would change (name its encoding to convert it)")),
        name, QelDescStr(QelMbcsTool::get_encoding_name(m_actual[slot]->encoding).c_str()),
        QelDescStr(QelMbcsTool::get_encoding_name(encoding).c_str()), QelDescStr(), QelDescStr()));
  }
  return ok();
}

// --- comparing --------------------------------------------------------------------------------

QelSmartPtr<QelTextDiffMerge::SMultiLevelAddendum> QxBivaneTextDocument::make_multi_level_addendum() const {
  QxBvTextDiffOptions* options = text_options();
  const STextComparisonOptions defaults;
  return QelSmartPtr<QelTextDiffMerge::SMultiLevelAddendum>(
      QelTextDiffMerge::SMultiLevelAddendum::from_options(options ? options->comparison : defaults));
}

QelSavedError QxBivaneTextDocument::compare_two_way(QelRunnableBreaker* breaker) {
  QxBvTextDiffOptions* options = text_options();
  const STextComparisonOptions defaults;
  const STextComparisonOptions& comparison = options ? options->comparison : defaults;
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  QelSmartPtr<QelTextDiffMerge::SFileAddendum> file_a, file_b;
  if (all) {
    QxTextDocumentOptions::make_file_addendum(file_a, *all, m_file_types[QxSlot::kLeft].get());
    QxTextDocumentOptions::make_file_addendum(file_b, *all, m_file_types[QxSlot::kRight].get());
  }
  QelSmartPtr<QelTextDiffMerge::SAddendum> levels(make_multi_level_addendum().get());
  return m_state.engine.realize_diff(engine_text(QxSlot::kLeft), engine_text(QxSlot::kRight), 1, comparison, breaker,
                                     levels, file_a, file_b);
}

QelSavedError QxBivaneTextDocument::compare_three_way(QelRunnableBreaker* breaker) {
  QxBvTextDiffOptions* options = text_options();
  const STextComparisonOptions defaults;
  const STextComparisonOptions& comparison = options ? options->comparison : defaults;
  SThreeWayAddenda addenda;
  QelSmartPtr<QelTextDiffMerge::SAddendum> levels(make_multi_level_addendum().get());
  for (auto& couple : addenda.couples) couple = levels;
  if (SQxBivaneAllDocumentsOptions* all = get_all_documents_options()) {
    for (int32_t side = 0; side < QxSide::kCount; ++side)
      QxTextDocumentOptions::make_file_addendum(addenda.files[side], *all,
                                                m_file_types[qx_slot_of_side(side)].get());
  }
  return m_state.engine.realize_3ways_merge(engine_text(qx_slot_of_side(QxSide::kAncestor)),
                                            engine_text(qx_slot_of_side(QxSide::kLeft)),
                                            engine_text(qx_slot_of_side(QxSide::kRight)), 1, comparison, breaker,
                                            addenda);
}

QelSavedError QxBivaneTextDocument::compute_differences(VqUserInterface* ui, bool tell_coordinators) {
  if (m_state.differences_computed) return ok();
  if (!ui) return QelSavedError(QelError(QEL_ERR_NOT_READY));
  if (!is_comparison_kind(kind()))
    return QelSavedError(QelError(
        QEL_ERR_NOT_HANDLED, QEL_STR(u"called QxBivaneTextDocument::compute_differences for non diff/merge document !!!")));
  QelWatched::notify(QxPlainDocumentEvent(QxDocumentEvent::merge_context));
  // The engine's status carries its description: releasing the context
  // afterwards cannot touch it.
  const QelSavedError compared = qx_document_status(
      [&] { return is_three_way_kind(kind()) ? compare_three_way(breaker_of(ui)) : compare_two_way(breaker_of(ui)); });
  const int32_t code = compared.code();
  if (qel_is_error(code) && code != QEL_ERR_CONFLICT) {
    m_state.differences_computed = false;
    m_state.engine.release_context();
    return compared;
  }
  m_state.differences_computed = true;
  m_state.has_conflicts = code == QEL_ERR_CONFLICT;
  // A two-way context settles nothing: each change that is not ignored is
  // a conflict of its own, so that a compared or merged pair is complete
  // only when its sides are equal. A two-way merge whose result has not
  // taken its changes is no clean merge: its result cannot be written
  // without the conflicts (1088), and a batch run that tracks the merge
  // must not tell success.
  if (!is_three_way_kind(kind()))
    if (const auto* context = m_state.engine.get_context()) m_state.has_conflicts = context->conflicts_a.count() > 0;
  if (tell_coordinators) notify_coordinators_loaded();
  return ok();
}

// --- writing -----------------------------------------------------------------------------------

QelSavedError QxBivaneTextDocument::serialize_result(QelTextStreamWriter& writer, SSourceDescription* target,
                                                     bool allow_conflicts, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    const int32_t k = kind();
    QelDescStr text;
    if (is_comparison_kind(k)) {
      if (is_read_only_kind_code(k))
        return QelSavedError(QelError(
            QEL_ERR_NOT_SUPPORTED,
            QEL_STR(u"simple view or read_only view incompatible with QxBivaneTextDocument::serialize_result")));
      if (!m_state.sources_loaded || !m_state.engine.get_context())
        return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document is partially unloaded, cannot output result")));
      // The slots whose lines the result holds: those of a guessed 8-bit
      // slot may be written in no other encoding (line by line where the
      // engine tells each line's side, else every slot).
      uint32_t slots = 7u;
      if (IQxTextCoordinator* coordinator = get_text_coordinator(); coordinator && get_result_editor()) {
        const QelSavedError built = build_result_from_coordinator(*coordinator, allow_conflicts, ui, text);
        if (qel_is_error(built.code())) return built;
      } else {
        SMergedTextSettings settings;
        settings.allow_conflicts = allow_conflicts;
        settings.mark_conflicts = allow_conflicts;
        uint32_t sides = 0;
        settings.non_ascii_sides = &sides;
        const QelSavedError built = m_state.engine.build_merged_text(text, &settings);
        if (qel_is_error(built.code())) return built;
        slots = 0;
        for (int32_t side = 0; side < QxSide::kCount; ++side)
          if (sides & (1u << side)) slots |= 1u << qx_slot_of_side(side);
      }
      if (const QelSavedError kept = check_guessed_bytes_kept(writer.get_encoding(), slots); qel_is_error(kept.code()))
        return kept;
      // The saving converters of the result's file type, on the whole text
      // before anything is written.
      if (m_file_types[3]) {
        SSourceDescription& result = target ? *target : m_full.options.source(3);
        const QelSavedError filtered = run_text_converters(context(), m_file_types[3]->filters.saving.get(), false,
                                                           result, 3, preparation_context(), text);
        if (qel_is_error(filtered.code())) return filtered;
      }
    } else {
      if (const QelSavedError kept = check_guessed_bytes_kept(writer.get_encoding(), 7u); qel_is_error(kept.code()))
        return kept;
      if (!write_result_text(text)) text = m_texts[0];
    }
    writer.write(text);
    writer.finish();
    // A destination that failed (disk full, a closed file) is never a good
    // save: a descriptor's window is written back so its failure shows.
    if (QelByteStreamIter* destination = writer.destination(); destination && destination->stream()) {
      QelByteStream& stream = *destination->stream();
      if (stream.is_descriptor()) stream.flush_buffer(false);
      return QelSavedError(stream.get_status());
    }
    return ok();
  });
}

// --- the comparison document's operations ---------------------------------------------------

bool QxBivaneTextDocument::is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) {
  QelSavedError error;
  if (!check_loaded(settings, ui, error)) return false;
  if (is_single_source()) return true;
  if (IQxTextCoordinator* coordinator = get_text_coordinator()) return coordinator->is_merge_complete();
  // Without a coordinator: a merge context without conflicts. (Whether the
  // document is modified takes no part: a clean batch merge is complete.)
  return m_state.engine.get_context() != nullptr && !m_state.has_conflicts;
}

QelSavedError QxBivaneTextDocument::save_output(int32_t direction, int32_t mode, int32_t format,
                                                SVqUserSettings* settings, VqUserInterface* ui, int32_t& io_format,
                                                QxBivaneDocumentExportOptions* export_options, bool& handled) {
  if (format != QxOutputFormat::result)
    return QxBivaneDocument::save_output(direction, mode, format, settings, ui, io_format, export_options, handled);
  handled = false;
  return ok();
}

bool QxBivaneTextDocument::get_source_error(int32_t slot, QelSavedError& error) {
  if (in_range(slot) && has_source(slot)) error = m_errors[slot];
  return true;
}

QelSavedError QxBivaneTextDocument::create_viewer(IQxCoordinator* coordinator, wxWindow* parent,
                                                  const QelDescStr& placeholder, const SQxViewerCreation& creation,
                                                  QxDiffViewer*& viewer) {
  return QelSavedError(qx_create_document_viewer(qx_text_document_type().key(), this, coordinator, parent, placeholder,
                                                 creation, viewer));
}

QelSavedError QxBivaneTextDocument::save_outputs(SVqUserSettings*, VqUserInterface*) { return unsupported(); }

QelDescStr QxBivaneTextDocument::get_toolbar_name() const {
  return QelDescStr(is_comparison_kind(kind()) ? u"fnMergeFileFrameToolbar" : u"fnEditFrameToolbar");
}

QelDescStr QxBivaneTextDocument::get_options_menu_name() const {
  return is_comparison_kind(kind()) ? QelDescStr(u"fnTextComparisonOptionsMenu") : QelDescStr();
}

bool QxBivaneTextDocument::source_in_use(int32_t slot) const {
  if (has_source(slot)) return true;
  return !is_read_only_kind() && editable_slot_is(slot);
}
