// The text document's own part of a status file or template: its option
// set ("session-options"), and for merges the work as a normal patch from
// the current result to the automatic merge text ("current-work-patch")
// with the merged chunks ("conflicts"). Loading reads it back, reloads and
// compares the sources and replays the work on the new comparison, asking
// the user when the sources changed in between.
#include <wx/datetime.h>
#include <wx/defs.h>

#include <algorithm>
#include <new>
#include <vector>

#include "documents/doc_app.h"
#include "documents/doc_load_save.h"
#include "documents/doc_status.h"
#include "documents/doc_clipboard.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/text/options_text_comparison.h"
#include "vfs/vfs_user_settings.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }

const QelDescStr& session_options_name() {
  static const QelDescStr name(u"session-options");
  return name;
}
const QelDescStr& older_options_name() {
  static const QelDescStr name(u"differentiation-options");
  return name;
}
const QelDescStr& work_patch_name() {
  static const QelDescStr name(u"current-work-patch");
  return name;
}
const QelDescStr& conflicts_name() {
  static const QelDescStr name(u"conflicts");
  return name;
}
const QelDescStr& item_name() {
  static const QelDescStr name(u"item");
  return name;
}

// --- the questions of a status file whose sources changed --------------------------------------------

const char16_t kReplayPrompt[] =
    u"The source files for loaded comparisons changed.\nDo you want to reload saved modifications using partial "
    u"matching and displacement or discard them?";

const SVqQuestion kSavedWorkQuestions[] = {
    {QX_QUESTION_COPY_UNRESTORED_WORK, nullptr,
     u"The source files for loaded comparisons changed. Some of the saved modifications could not be "
     u"restored.\nDo you want to copy saved information into the clipboard?",
     1, 0, &VqAnswerSets::kNoYesCancel, false, SVqQuestion::kYesNo, 0},
    {QX_QUESTION_REPLAY_PERMISSIVELY, nullptr, kReplayPrompt, 1, 0, &VqAnswerSets::kNoYesCancel, false,
     SVqQuestion::kYesNo, 0},
    {QX_QUESTION_REPLAY_NOTICE, nullptr, kReplayPrompt, 1, 0, &VqAnswerSets::kOk, true, SVqQuestion::kYesNo, 0},
};

SVqQuestionTable g_saved_work_questions{sizeof kSavedWorkQuestions / sizeof kSavedWorkQuestions[0],
                                        kSavedWorkQuestions, nullptr};

struct SavedWorkQuestionsRegistrar {
  SavedWorkQuestionsRegistrar() { vq_add_question_table(g_saved_work_questions); }
} g_saved_work_questions_registrar;

// --- converters of an option set from elsewhere ---------------------------------------------------------

// Whether the pair differs from the local one; it then becomes a copy of it
// (an empty pair without one).
bool take_pair(SQxBivaneLoadSavePair& pair, const SQxBivaneLoadSavePair* local) {
  const SQxBivaneLoadSavePair empty;
  const SQxBivaneLoadSavePair& wanted = local ? *local : empty;
  if (pair == wanted) return false;
  pair = wanted;
  return true;
}

QxBvTextFileTypeOptions* text_options_of(IQxConfigurationObject* object) {
  return object ? qel_object_cast<QxBvTextFileTypeOptions>(object) : nullptr;
}

// The local file type that stands for an entry of the loaded list: the one
// with its GUID, else the one with its label.
SQxBivaneFileTypesOptions* local_file_type(QxFileTypeList* local, const QelGuid& guid, const QelDescStr& label) {
  if (!local) return nullptr;
  if (!qx_is_null_guid(guid))
    if (auto* found = qel_object_cast<SQxBivaneFileTypesOptions>(local->find_member_by_guid(guid).get()))
      return found;
  for (uint32_t n = 0; n < local->count(); ++n) {
    auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(local->find_by_number(n).get());
    if (entry && entry->label.compare(label) == 0) return entry;
  }
  return nullptr;
}

}  // namespace

// A status file or template names converter programs, argument templates
// and activation scripts, which loading would run on the sources: only the
// local option set's lists are taken (the shared loading and saving lists
// and the "filters" of every text file type; none without a local set).
// Everything else of the file stays. Whether a list differed.
bool qx_take_local_converters(SQxBivaneAllDocumentsOptions& loaded, SQxBivaneAllDocumentsOptions* local) {
  bool differed = take_pair(loaded.shared.filters, local ? &local->shared.filters : nullptr);
  QxBvTextFileTypeOptions* local_default = local ? get_text_file_type_options(*local) : nullptr;
  if (QxFileTypeList* list = loaded.shared.file_types.get()) {
    for (uint32_t n = 0; n < list->count(); ++n) {
      auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(list->find_by_number(n).get());
      QxBvTextFileTypeOptions* text = entry ? text_options_of(entry->options.get()) : nullptr;
      if (!text) continue;
      SQxBivaneFileTypesOptions* counterpart =
          local_file_type(local ? local->shared.file_types.get() : nullptr, list->get_member_guid_by_number(n),
                          entry->label);
      QxBvTextFileTypeOptions* local_text = counterpart ? text_options_of(counterpart->options.get()) : nullptr;
      if (!local_text) local_text = local_default;
      differed |= take_pair(text->filters, local_text ? &local_text->filters : nullptr);
    }
  }
  // Made here when the file has none, so that it takes the local lists too
  // (the file named no converter then): otherwise it would keep the new
  // converters a new text file type makes, new GUIDs at every opening.
  const bool named = static_cast<bool>(loaded.default_file_types->get_member(QEL_STR(u"texts")));
  if (QxBvTextFileTypeOptions* text = get_text_file_type_options(loaded)) {
    const bool taken = take_pair(text->filters, local_default ? &local_default->filters : nullptr);
    differed |= taken && named;
  }
  return differed;
}

void reset_sources_file_metadata(SSourcesCachePointersProxy& sources) {
  for (uint32_t i = 0; i < sources.count(); ++i)
    if (SSourceCachedInformation* information = sources.get(i)) information->last_metadata = SQxFileMetaData();
}

int32_t QxBivaneTextDocument::read_merged_chunks(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                                 const QelDescStr& element_name, CombStorage<SMergedChunk>& list) {
  list.remove(0, list.count());
  XmlSerializer::Node* element = nullptr;
  int32_t code = serializer.open_element(parent, element_name, &element);
  if (code == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  if (qel_is_error(code)) return code;
  XmlSerializer::Position cursor{};
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    XmlSerializer::Position next{};
    code = serializer.find_child_element(element, item_name(), cursor, &next, &item);
    if (code == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      return QEL_OK;
    }
    if (qel_is_error(code)) return code;
    SMergedChunk chunk;
    code = chunk.read_xml(serializer, item, QelDescStr());
    if (qel_is_error(code)) return code;
    if (list.push_back(chunk) == CombStorage<SMergedChunk>::npos) return QEL_ERR_NO_MEMORY;
    cursor = next;
  }
}

QelSavedError QxBivaneTextDocument::set_source_text(const QelDescStr& text, SSourceDescription& source) {
  return qx_set_source_text(text, source);
}

// --- writing ---------------------------------------------------------------------------------------------

QelSavedError QxBivaneTextDocument::save_to_xml_inner(int32_t format, XmlSerializer& serializer,
                                                      XmlSerializer::Node* root, SSourceDescription*,
                                                      QxBivaneDocumentExportOptions* export_options,
                                                      VqUserInterface* ui) {
  // 1. Reports are not saved documents.
  if (format == QxOutputFormat::xml || format == QxOutputFormat::html)
    return export_xml_html(serializer, root, export_options, ui);
  if (format != QxOutputFormat::status && format != QxOutputFormat::merge_template)
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"format not supported for QxBivaneTextDocument::save_to_xml_inner")));
  QelTextDiffMerge engine;
  return qx_document_status([&]() -> QelSavedError {
    // 2. The option set.
    SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
    if (!options) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document has no options")));
    int32_t code = options->save(serializer, session_options_name(), root, false);
    if (qel_is_error(code)) return failed(code);

    // 3. Templates and the documents that are no merge end here.
    const int32_t k = kind();
    if (format == QxOutputFormat::merge_template || !QxDocumentKind::is_merge(k)) return ok();
    if (!m_state.engine.get_context())
      return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document is partially unloaded, cannot output result")));

    // 4. The work as a normal patch from the current result to the
    // automatic merge text.
    const QelSavedError taken = take_result_from_editor();
    if (qel_is_error(taken.code())) return taken;
    code = diff_current_work(engine, ui);
    if (qel_is_error(code)) return failed(code);
    const QelTextDiffMerge::SLCSMergeContext* context = engine.get_context();
    if (!context) return failed(QEL_ERR_INCONSISTENT);
    QelUnixDiff::SPatchOptions patch_options;
    patch_options.format = QelUnixDiff::kFormatNormal;
    patch_options.context_lines = 3;
    QelUnixDiff::SPatch patch;
    patch.encoding = QelEncoding::utf8;
    patch.names[0] = qel_translate(u"current result text");
    patch.names[1] = qel_translate(u"default inclusive result text");
    patch.dates[0] = patch.dates[1] = QelDateTime::now();
    QelSavedError prepared;
    QelUnixDiff::prepare_patch(prepared, context->texts[1], context->texts[2], context->changes[2], patch_options,
                               false, patch);
    if (qel_is_error(prepared.code())) return prepared;
    QelUnixDiff::LineList lines;
    QelUnixDiff::write_patch_end(prepared, patch_options, patch, lines);
    if (qel_is_error(prepared.code())) return prepared;
    // Work that is the automatic merge itself is an empty patch, without
    // the header of its two sides.
    QelDescStr text;
    text.set_encoding(QelEncoding::utf8);
    if (patch.items.count() && !lines.is_empty()) QelDescStr::join(text, lines, QelDescStr(), QelEncoding::utf8);

    // 5. The patch.
    XmlSerializer::Node* element = nullptr;
    code = serializer.create_child_element(root, work_patch_name(), &element);
    if (!qel_is_error(code))
      code = serializer.write_string(element, QEL_STR(u"type"), QelUnixDiff::get_format_key(patch_options.format),
                                     true);
    if (!qel_is_error(code) && !text.is_empty()) code = serializer.write_text(element, text);
    if (qel_is_error(code)) return failed(code);
    serializer.end_element(element);

    // 6. The merged chunks.
    QxMergedChunkList chunks;
    for (uint32_t i = 0; i < m_work.merged_chunks.count(); ++i) chunks.push_back(*m_work.merged_chunks.item(i));
    code = write_merged_chunks(serializer, root, conflicts_name(), chunks, false, item_name());
    if (qel_is_error(code)) return failed(code);

    // 7. The separate engine's context goes with it.
    engine.release_context();
    return ok();
  });
}

// --- reading ---------------------------------------------------------------------------------------------

QelSavedError QxBivaneTextDocument::load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                                        XmlSerializer::Node* root, SLoadedStartOptions& record,
                                                        VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    // 1. Status files and templates only.
    if (format != QxOutputFormat::status && format != QxOutputFormat::merge_template)
      return QelSavedError(
          QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"format not supported for QxBivaneTextDocument::load_from_xml_inner")));

    // 2. The option set, or the text comparison options of the older form
    // over the application's set.
    SQxBivaneAllDocumentsOptions* local = context ? context->get_all_documents_options() : nullptr;
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
    int32_t code = options->read(serializer, session_options_name(), root);
    if (code == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      options = new SQxBivaneAllDocumentsOptions;
      if (local) *options = *local;
      QxBvTextDiffOptions* text = get_text_document_options(*options);
      if (!text) return failed(QEL_ERR_INCONSISTENT);
      code = read_text_comparison_options(serializer, root, older_options_name(), text->comparison);
      if (qel_is_error(code)) return failed(code);
    } else if (qel_is_error(code)) {
      return failed(code);
    } else if (qx_take_local_converters(*options, local) && ui) {
      ui->log_text(QEL_LOG_WARNING,
                   qel_translate(u"The converters named by the saved comparison were replaced by those of the local "
                                 u"options set")
                       .to_wx_string(),
                   wxString(), wxDateTime::Now());
    }

    // 3. The document as the file describes it.
    QelSavedError result = initialise(context, record.options, record.cache, options.get(), record.activity,
                                      record.context_word, 0, ui);
    if (qel_is_error(result.code())) return result;

    // 4. A template is complete.
    if (format == QxOutputFormat::merge_template) return ok();

    // 5. Texts kept in the file become their sources.
    result = qx_for_each_role_element(
        serializer, root, QEL_STR(u"text"), 2, [&](XmlSerializer::Node* element, int32_t role) -> QelSavedError {
          QelDescStr text;
          const int32_t read = serializer.read_node_text(element, text);
          if (qel_is_error(read)) return failed(read);
          return set_source_text(text.get_converted(QelEncoding::utf8, 0), m_full.options.source(role));
        });
    if (qel_is_error(result.code())) return result;

    // 6. The saved work of a merge.
    const int32_t k = kind();
    const bool merge = QxDocumentKind::is_editable(k);
    CombStorage<SMergedChunk> chunks;
    QelUnixDiff::PatchList patches;
    bool significant = false;
    XmlSerializer::Node* patch_element = nullptr;
    if (merge) {
      code = serializer.open_element(root, work_patch_name(), &patch_element);
      // A single text keeps no work of a merge: its status file may have none.
      if (code == QEL_ERR_XML_NODE && k == QxDocumentKind::kEdit) {
        QelError::clear_thread_description();
        patch_element = nullptr;
      } else if (qel_is_error(code)) {
        return failed(code);
      }
    }
    if (patch_element) {
      code = read_merged_chunks(serializer, root, conflicts_name(), chunks);
      if (qel_is_error(code)) return failed(code);
      QelDescStr patch_text;
      code = serializer.read_node_text(patch_element, patch_text);
      if (qel_is_error(code)) return failed(code);
      for (uint32_t i = 0; i < chunks.count() && !significant; ++i) {
        const SMergedChunk& chunk = *chunks.item(i);
        significant = chunk.hand_edited || chunk.conflict_level != QX_CHUNK_UNRESOLVED;
      }
      // Only so that a source changed since the save is noticed.
      m_state.differences_computed = significant;
      QelSavedError parsed;
      QelUnixDiff::parse_patch(parsed, patch_text.get_converted(QelEncoding::utf8, 0), patches, nullptr);
      if (qel_is_error(parsed.code())) return parsed;
      // A patch without hunk (the work was the automatic merge) is the
      // patch of the one text all the same.
      if (patches.is_empty()) patches.push_back(QelUnixDiff::SPatch());
      if (patches.count() != 1)
        return QelSavedError(QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"the saved work is not the patch of one text")));
    }

    // 7. The sources, accepted as they are now when they changed. (A load
    // without user interface compares silently.)
    VqUserInterface* working = ui ? ui : &vq_no_user_interface();
    result = load_and_compare(working);
    if (result.code() == QEL_ERR_BASE_CHANGED) {
      QelError::clear_thread_description();
      SSourcesCache::PointersProxy sources(m_cache, kSlots);
      reset_sources_file_metadata(sources);
      result = load_and_compare(working);
    }
    if (qel_is_error(result.code())) return result;

    // 8. The comparison the work is replayed on.
    if (significant) {
      m_state.differences_computed = false;
      m_state.engine.release_context();
      if (is_comparison_kind(k)) result = compute_differences(working, false);
      if (qel_is_error(result.code())) return result;
    }

    // 9. Only merges have work to replay.
    if (!QxDocumentKind::is_merge(k)) return ok();
    QelUnixDiff::SPatch& patch = *patches.begin();

    // 10, 11. Strictly first; when the sources changed, permissively on a yes.
    QelDescStr unrestored;
    bool restored = false;
    bool described = false;
    result = synchronize_conflicts(chunks, patch, false, unrestored);
    if (qel_is_error(result.code()) && result.code() != QEL_ERR_BASE_CHANGED) return result;
    restored = !qel_is_error(result.code());
    SVqUserSettings settings;
    if (!restored) {
      int32_t answer = VQ_ANSWER_NONE;
      const QelSavedError asked = settings.validate_yesno_question(ui, QX_QUESTION_REPLAY_PERMISSIVELY, answer, nullptr,
                                                                  0, SVqUserSettings::kRememberNever);
      if (qel_is_error(asked.code())) return asked;
      if (answer == VQ_ANSWER_POSITIVE) {
        unrestored = QelDescStr();
        result = synchronize_conflicts(chunks, patch, true, unrestored);
        if (qel_is_error(result.code()) && result.code() != QEL_ERR_BASE_CHANGED) return result;
        restored = !qel_is_error(result.code());
        if (!restored && ui)
          (void)ui->show_message(result.get_message().to_wx_string(), wxString(), wxOK);
      }
      // 12. Declined or failed: the whole saved work is described.
      if (!restored) {
        unrestored = QelDescStr();
        code = describe_rejections(chunks, patch, nullptr, unrestored);
        if (qel_is_error(code)) return failed(code);
        described = true;
      }
    }

    // 13. What could not be restored may go to the clipboard.
    if ((restored || described) && !unrestored.is_empty()) {
      int32_t answer = VQ_ANSWER_NONE;
      const QelSavedError asked = settings.validate_yesno_question(ui, QX_QUESTION_COPY_UNRESTORED_WORK, answer,
                                                                  nullptr, 0, SVqUserSettings::kRememberNever);
      if (qel_is_error(asked.code())) return asked;
      if (answer == VQ_ANSWER_POSITIVE) {
        const QelError copied = qx_copy_text_to_clipboard(unrestored);
        // A run without clipboard loads all the same.
        if (qel_is_error(copied.code()) && ui)
          ui->log_text(QEL_LOG_WARNING,
                       qel_translate(u"could not copy the saved modifications that were not restored to the clipboard: ")
                               .to_wx_string() +
                           QelSavedError(copied).get_message().to_wx_string(),
                       wxString(), wxDateTime::Now());
      }
    }
    return ok();
  });
}

// --- replaying the work ------------------------------------------------------------------------------------

namespace {

// A stretch of the automatic merge text and where it stands in the
// patched text: a run copied (same length) or a hunk's replaced lines.
struct SMappedRange {
  int64_t from = 0;
  int64_t from_count = 0;
  int64_t to = 0;
  int64_t to_count = 0;
  bool replaced = false;
};

// One hunk of the work patch as it was replayed.
struct SReplayedHunk {
  int64_t result_start = 0;  // side 0: the saved current result
  int64_t result_count = 0;
  int64_t merge_start = 0;   // side 1: the saved automatic merge text
  int64_t merge_count = 0;
  int64_t offset = 0;        // where it was found, from its recorded place
  bool applied = false;
  int64_t patched_start = 0; // applied: its lines in the patched text
};

class PositionMap {
 public:
  std::vector<SMappedRange> ranges;
  std::vector<SReplayedHunk> hunks;

  // A position of the automatic merge text in the patched text: exact in a
  // copied run (its end included); at a replaced stretch only its bounds
  // are known, the start when start_side, else the end. -1: none.
  int64_t merge_to_patched(int64_t position, bool start_side, bool exact) const {
    for (const SMappedRange& range : ranges) {
      if (position < range.from || position > range.from + range.from_count) continue;
      if (!range.replaced) return range.to + (position - range.from);
      if (position == range.from) return range.to;
      if (position == range.from + range.from_count) return range.to + range.to_count;
      if (exact) continue;
      return start_side ? range.to : range.to + range.to_count;
    }
    return -1;
  }

  // A position of the saved current result in the patched text, as the
  // start or the end of a chunk: inside an applied hunk its own line;
  // between hunks through the automatic merge text at the place the hunk
  // before was found (before the first hunk, where that one was found). A
  // chunk that meets a rejected hunk has no place: the text there is the
  // automatic merge's. -1: none.
  int64_t result_to_patched(int64_t position, bool chunk_start) const {
    const SReplayedHunk* before = nullptr;
    for (const SReplayedHunk& hunk : hunks) {
      if (hunk.result_start > position || (!chunk_start && hunk.result_start == position && !hunk.applied)) break;
      before = &hunk;
    }
    if (!before)
      return merge_to_patched(position + (hunks.empty() ? 0 : hunks.front().offset), chunk_start, true);
    const int64_t end = before->result_start + before->result_count;
    if (position < end || (position == end && !chunk_start)) {
      if (!before->applied) return -1;
      return before->patched_start + (position - before->result_start);
    }
    if (!before->applied && position == end)
      return merge_to_patched(before->merge_start + before->merge_count + before->offset, true, true);
    if (position == end) return before->patched_start + before->result_count;
    return merge_to_patched(position - end + before->merge_start + before->merge_count + before->offset, chunk_start,
                            true);
  }

  // A position of the saved automatic merge text in the new one.
  int64_t merge_to_merge(int64_t position) const {
    int64_t offset = hunks.empty() ? 0 : hunks.front().offset;
    for (const SReplayedHunk& hunk : hunks) {
      if (hunk.merge_start > position) break;
      offset = hunk.offset;
    }
    return position + offset;
  }
};

}  // namespace

QelSavedError QxBivaneTextDocument::synchronize_conflicts(const CombStorage<SMergedChunk>& saved_chunks,
                                                          QelUnixDiff::SPatch& patch, bool permissive,
                                                          QelDescStr& unrestored) {
  return qx_document_status([&]() -> QelSavedError {
    const QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
    if (!context) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no comparison to replay the work on")));

    // 1. The saved work applied backwards to the automatic merge text.
    SMergedTextSettings::ConflictRangeList conflict_ranges;
    QelDescStr automatic;
    const QelSavedError built = make_automatic_merge_text(automatic, -1, &conflict_ranges);
    if (qel_is_error(built.code())) return built;
    int32_t code = QEL_OK;
    QelTextArray lines;
    if (lines.load(automatic.is_empty() ? automatic : automatic.get_converted(QelEncoding::utf8, 0)) != 0)
      return failed(QEL_ERR_NO_MEMORY);
    QelLCSTextArrayInput input;
    (void)input.bind(&lines, false, false);
    const uint32_t delimiter = get_majority_line_delimiter(input);
    (void)input.bind(nullptr, false, false);
    const QelUnixDiff::SApplyComparison exact;
    QelLCSDiff::OutputList pieces;
    QelUnixDiff::StringList added;
    QelUnixDiff::IndexList rejected, offsets;
    QelSavedError applied;
    QelUnixDiff::apply_patch(applied, lines, patch.items, pieces, added, delimiter, true, false, permissive ? 200 : 0,
                             permissive ? 3 : 0, permissive ? &rejected : nullptr, &exact.options, nullptr, nullptr,
                             &offsets);
    if (qel_is_error(applied.code())) return applied;
    int64_t patched_count = 0;
    for (uint32_t i = 0; i < pieces.count(); ++i) patched_count += pieces.get(i)->count;

    // 2. Where the automatic merge text's lines went.
    PositionMap map;
    std::vector<bool> is_rejected(patch.items.count(), false);
    for (uint32_t i = 0; i < rejected.count(); ++i) is_rejected[uint32_t(*rejected.get(i))] = true;
    for (uint32_t i = 0; i < patch.items.count(); ++i) {
      const QelUnixDiff::SPatchItem& item = *patch.items.get(i);
      SReplayedHunk hunk;
      hunk.result_start = item.sides[0].start;
      hunk.result_count = item.sides[0].lines.count();
      hunk.merge_start = item.sides[1].start;
      hunk.merge_count = item.sides[1].lines.count();
      hunk.offset = i < offsets.count() ? *offsets.get(i) : 0;
      hunk.applied = !is_rejected[i];
      map.hunks.push_back(hunk);
    }
    {
      // The pieces in order: runs of the automatic merge text between the
      // places where an applied hunk put its lines.
      int64_t out = 0, merge_position = 0;
      uint32_t next_hunk = 0;
      auto skip_rejected = [&] {
        while (next_hunk < map.hunks.size() && !map.hunks[next_hunk].applied) ++next_hunk;
      };
      skip_rejected();
      for (uint32_t i = 0; i < pieces.count(); ++i) {
        const QelLCSDiff::SOutput& piece = *pieces.get(i);
        if (piece.kind == QelUnixDiff::kPieceOfText) {
          // A hunk that removed lines and added none leaves no piece: its
          // place is where the run jumps.
          while (next_hunk < map.hunks.size() && int64_t(piece.start) > merge_position) {
            SReplayedHunk& hunk = map.hunks[next_hunk];
            const int64_t at = hunk.merge_start + hunk.offset;
            if (hunk.result_count != 0 || at != merge_position) break;
            map.ranges.push_back({at, hunk.merge_count, out, 0, true});
            hunk.patched_start = out;
            merge_position = at + hunk.merge_count;
            ++next_hunk;
            skip_rejected();
          }
          map.ranges.push_back({piece.start, piece.count, out, piece.count, false});
          merge_position = int64_t(piece.start) + piece.count;
        } else if (next_hunk < map.hunks.size()) {
          SReplayedHunk& hunk = map.hunks[next_hunk];
          const int64_t at = hunk.merge_start + hunk.offset;
          map.ranges.push_back({at, hunk.merge_count, out, piece.count, true});
          hunk.patched_start = out;
          merge_position = at + hunk.merge_count;
          ++next_hunk;
          skip_rejected();
        }
        out += piece.count;
      }
      // Hunks that only removed lines at the end of the text.
      for (; next_hunk < map.hunks.size(); ++next_hunk) {
        SReplayedHunk& hunk = map.hunks[next_hunk];
        if (!hunk.applied) continue;
        map.ranges.push_back({hunk.merge_start + hunk.offset, hunk.merge_count, out, 0, true});
        hunk.patched_start = out;
      }
    }

    // 3. The saved chunks at their new places; the unresolved ones go, the
    // ones that cannot be placed are lost.
    CombStorage<SMergedChunk> chunks, lost;
    struct SChunkMove {
      int64_t merge_start, merge_end, start, end;
    };
    std::vector<SChunkMove> moves;
    for (uint32_t i = 0; i < saved_chunks.count(); ++i) {
      SMergedChunk chunk = *saved_chunks.get(i);
      if (chunk.conflict_level == QX_CHUNK_UNRESOLVED) continue;
      const int64_t start = chunk.start < 0 ? -1 : map.result_to_patched(chunk.start, true);
      const int64_t end = chunk.start < 0 || chunk.length < 0 ? -1 : map.result_to_patched(chunk.start + chunk.length, false);
      if (start < 0 || end < start) {
        if (lost.push_back(chunk) == CombStorage<SMergedChunk>::npos) return failed(QEL_ERR_NO_MEMORY);
        continue;
      }
      if (chunk.inclusive_start >= 0) {
        const int64_t merge_start = map.merge_to_merge(chunk.inclusive_start);
        moves.push_back({merge_start, merge_start + std::max<int64_t>(chunk.inclusive_length, 0), start, end});
        chunk.inclusive_start = merge_start;
      }
      chunk.start = start;
      chunk.length = end - start;
      if (chunks.push_back(chunk) == CombStorage<SMergedChunk>::npos) return failed(QEL_ERR_NO_MEMORY);
    }

    // 4. The comparison's conflicts placed in the restored result: where a
    // chunk covers a conflict, the chunk's place; else through the text.
    QelLCSDiff::ConflictList conflicts;
    for (uint32_t i = 0; i < context->conflicts_a.count(); ++i) {
      QelLCSDiff::SConflict conflict = *context->conflicts_a.get(i);
      int64_t first = 0, count = 0;
      if (i < conflict_ranges.count()) {
        first = conflict_ranges.get(i)->first;
        count = std::max<int32_t>(conflict_ranges.get(i)->count, 0);
      }
      int64_t start = -1, end = -1;
      for (const SChunkMove& move : moves)
        if (move.merge_start == first && move.merge_end == first + count) {
          start = move.start;
          end = move.end;
          break;
        }
      if (start < 0) {
        start = map.merge_to_patched(first, true, false);
        end = map.merge_to_patched(first + count, false, false);
      }
      if (start < 0 || end < start || end > patched_count)
        return QelSavedError(
            QelError(QEL_ERR_BASE_CHANGED, qel_translate(u"could not synchronize conflict information, bailing out")));
      conflict.first_output = int32_t(start);
      conflict.output_count = int32_t(end - start);
      if (conflicts.push_back(conflict) == QelLCSDiff::ConflictList::npos) return failed(QEL_ERR_NO_MEMORY);
    }

    // 5. The hunks that were not applied, described with the lost chunks.
    QelUnixDiff::SPatch remaining;
    QelUnixDiff::copy_selected_items(patch, rejected, remaining);
    QelUnixDiff::IndexList remaining_offsets;
    for (uint32_t i = 0; i < rejected.count(); ++i)
      if (remaining_offsets.push_back(map.hunks[uint32_t(*rejected.get(i))].offset) == QelUnixDiff::IndexList::npos)
        return failed(QEL_ERR_NO_MEMORY);
    QelDescStr description;
    code = describe_rejections(lost, remaining, &remaining_offsets, description);
    if (qel_is_error(code)) return failed(code);

    // 6. The restored work.
    QelDescStr restored = QelUnixDiff::compose_applied(lines, pieces, added);
    if (!restored.is_empty()) restored = restored.get_converted(QelEncoding::utf8, 0);
    else restored.set_encoding(QelEncoding::utf8);
    m_work.outputs = std::move(pieces);
    m_work.strings = std::move(added);
    m_work.merged_chunks = std::move(chunks);
    m_work.conflicts = std::move(conflicts);
    m_texts[3] = restored;
    m_loaded[3] = true;
    m_errors[3] = QelSavedError();
    if (!description.is_empty()) unrestored = description;
    return ok();
  });
}
