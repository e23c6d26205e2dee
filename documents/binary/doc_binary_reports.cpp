// The binary comparison's statistics, reports and templates.
#include <wx/datetime.h>

#include "documents/binary/doc_binary_comparison.h"
#include "documents/doc_file_pair_text_report.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_app.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_export_options.h"
#include "documents/doc_status.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/sets/options_all_documents.h"

namespace {

using Stats = QxComparisonStatistics;
using Qel::Differentiation::DynamicText::SDiffStatistics;

// Publishes the counters of a binary comparison and writes its reports and merge templates, and
// reads such templates back. save_to_xml_inner sends XML and HTML to export_xml_html, which calls
// compute_statistics; that in turn fills one block of numbers for each pair of sides through
// fill_couple_statistics, with couple_of_block finding the matching couple of the schema. Other
// formats save the option set instead, and load_from_xml_inner reads it back, puts the local
// converters and scripts in place and only then initialises the document. A single source has no
// comparison, so statistics and reports refuse it.
QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }
QelSavedError refusal(int32_t code, const char16_t* text) { return QelSavedError(QelError(code, QelDescStr(text))); }

// Used by both save_to_xml_inner and load_from_xml_inner; the names must match for a saved
// template to be found again.
const QelDescStr kSessionOptions(u"session-options");
const char16_t* const kNoSavedDocument = u"Saving binary document as Status or Template is not supported";
const char16_t* const kNoSingleReport = u"should not call to generate XML/HTML export for a single binary document.";

// Positions in the roles array of couple_of_block and, for the first three, the side numbers given
// to side_used. Renumbering them would break both uses.
constexpr int32_t kLeft = 0, kRight = 1, kAncestor = 2, kSecondBase = 3;
// The role pairs of the couples by role code; the blocks' codes.
constexpr int32_t kRolePairs[4][2] = {{kLeft, kRight}, {kSecondBase, kLeft}, {kAncestor, kRight}, {kAncestor, kSecondBase}};
// Turns a block number into a row of kRolePairs: block 0 takes row 1 (second base and left), block
// 1 row 2 (ancestor and right), block 2 row 0 (left and right).
constexpr int32_t kBlockCodes[3] = {1, 2, 0};

// Byte-block and byte counters of a pair block.
enum : int32_t {
  // The numbers from here to kBytesNotCompared are relative: fill_couple_statistics adds block *
  // kPairBlock, so each pair has its own copy of them.
  kFlagDiffers = 2000,
  kBlocksChanged = 2030,
  kBlocksInserted = 2031,
  kBlocksDeleted = 2032,
  kBlocksUnchanged = 2033,
  kBlocksNotCompared = 2036,
  kBytesChanged = 2040,
  kBytesInserted = 2041,
  kBytesDeleted = 2042,
  kBytesUnchanged = 2043,
  kBytesNotCompared = 2046,
  // This and the two after it already contain the global block's offset and are used as they
  // stand; adding a pair's base to them would put them in the wrong place.
  kConflictingBlocks = Stats::kGlobalBlock + 2035,
  kHasConflicts = Stats::kGlobalBlock + Stats::kFilesConflicting,
  kMergeIdentical = Stats::kGlobalBlock + Stats::kFilesUnchanged,
};

// The ids must come in the order changes, deletions, unchanged, insertions, not yet compared. The
// array carries no names, so a swapped entry would publish a count under another counter without
// any error.
void put_counters(QelDataSet& statistics, int32_t base, const SDiffStatistics& counts, const int32_t ids[5]) {
  Stats::set_value(statistics, base + ids[0], counts.changes);
  Stats::set_value(statistics, base + ids[1], counts.deletions);
  Stats::set_value(statistics, base + ids[2], counts.unchanged);
  Stats::set_value(statistics, base + ids[3], counts.insertions);
  Stats::set_value(statistics, base + ids[4], counts.not_yet_compared);
}

// The file type of the loaded set standing for a local one: the same
// identity, else the same label.
SQxBivaneFileTypesOptions* local_counterpart(QxFileTypeList* local, const QelGuid& guid, const QelDescStr& label) {
  // The returned pointer holds no reference, so it is to be used only while the list keeps the
  // entry.
  if (!local) return nullptr;
  // A null identity would say nothing about which type is meant, so it is not looked up. An
  // identity that is not found locally falls through to the label search as well.
  if (!qx_is_null_guid(guid))
    if (auto* found = qel_object_cast<SQxBivaneFileTypesOptions>(local->find_member_by_guid(guid).get())) return found;
  // The first entry with the same label wins, in list order.
  for (uint32_t n = 0; n < local->count(); ++n) {
    auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(local->find_by_number(n).get());
    if (entry && entry->label.compare(label) == 0) return entry;
  }
  return nullptr;
}

// A saved comparison's binary file types run their dynamic-fields script
// on every load: each takes the local file type's script (none when the
// local set has no such type). Whether a script differed.
bool take_local_binary_scripts(SQxBivaneAllDocumentsOptions& loaded, SQxBivaneAllDocumentsOptions* local) {
  // Becomes true when at least one script was exchanged; load_from_xml_inner uses it to decide on
  // the warning.
  bool differed = false;
  QxFileTypeList* list = loaded.shared.file_types.get();
  if (!list) return false;
  for (uint32_t n = 0; n < list->count(); ++n) {
    auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(list->find_by_number(n).get());
    // Entries of other document types, and those without specific options, give null here and are
    // left alone.
    auto* binary = entry ? dynamic_cast<QxBvBinaryFileTypeOptions*>(entry->specific_options()) : nullptr;
    if (!binary) continue;
    // The identity comes from the loaded list and the label from the loaded entry; a missing local
    // set is passed on as null and finds no counterpart.
    SQxBivaneFileTypesOptions* counterpart = local_counterpart(local ? local->shared.file_types.get() : nullptr,
                                                               list->get_member_guid_by_number(n), entry->label);
    auto* local_binary = counterpart ? dynamic_cast<QxBvBinaryFileTypeOptions*>(counterpart->specific_options()) : nullptr;
    // Without a local counterpart the script becomes empty, so the one from the file is dropped
    // and not kept as a fallback.
    const QelDescStr script = local_binary ? local_binary->dynamic_fields_script : QelDescStr();
    // An equal script is skipped so that it does not count as a difference and cause a warning.
    if (binary->dynamic_fields_script.compare(script, 0) == 0) continue;
    // Only the script is replaced; the signature and the fields stay as loaded.
    binary->dynamic_fields_script = script;
    differed = true;
  }
  return differed;
}

}  // namespace

// --- statistics ---------------------------------------------------------------------------------

int32_t QxBivaneBinaryDocument::couple_of_block(int32_t block) const {
  // Every way of having no couple ends in -1: a block outside 0 to 2, no schema yet, a role no
  // file fills, or a pair the schema does not hold.
  if (block < 0 || block > 2 || !m_state.four_way_schema) return -1;
  const auto& schema = *m_state.four_way_schema;
  const auto& d = schema.description();
  // The order must follow kLeft, kRight, kAncestor, kSecondBase. For block 0 the pair is then
  // second_base with first_file, for block 1 first_base with last_file, so the two ancestor blocks
  // look up different base entries.
  const int32_t roles[4] = {d.first_file, d.last_file, d.first_base, d.second_base};
  const int32_t* pair = kRolePairs[kBlockCodes[block]];
  const int32_t a = roles[pair[0]], b = roles[pair[1]];
  if (a < 0 || b < 0) return -1;
  const int32_t couple = schema.find_couple(a, b);
  // The schema and the statistics are separate objects; this check keeps the index inside what the
  // statistics hold, as fill_couple_statistics uses it without a further test.
  if (couple < 0 || uint32_t(couple) >= statistics().couple_count()) return -1;
  return couple;
}

// Without a couple nothing is written, so the block's counters are missing from the data set
// instead of being 0.
void QxBivaneBinaryDocument::fill_couple_statistics(QelDataSet& data, int32_t block) const {
  const int32_t couple = couple_of_block(block);
  if (couple < 0) return;
  const int32_t base = block * Stats::kPairBlock;
  // The counts number the blocks of each kind and the amounts their bytes; both have the same
  // structure, which lets put_counters serve for the two.
  const SDiffStatistics& counts = statistics().couple_counts(uint32_t(couple));
  const SDiffStatistics& amounts = statistics().couple_amounts(uint32_t(couple));
  // In the order put_counters expects, as is kByteIds below.
  static const int32_t kBlockIds[5] = {kBlocksChanged, kBlocksDeleted, kBlocksUnchanged, kBlocksInserted,
                                       kBlocksNotCompared};
  static const int32_t kByteIds[5] = {kBytesChanged, kBytesDeleted, kBytesUnchanged, kBytesInserted,
                                      kBytesNotCompared};
  put_counters(data, base, counts, kBlockIds);
  // The amounts count a change's and a common stretch's bytes on both
  // sides; a report says how many bytes changed (what cmp -l lists), the
  // bytes of one side. A common stretch and a change of equal lengths
  // (every change of positional matching) halve exactly; changes of
  // unequal lengths count the mean of their two sides, rounded up.
  SDiffStatistics bytes = amounts;
  // A change of 3 bytes against 3 amounts to 6 and gives (6 + 1) / 2 = 3; 3 against 4 amounts to 7
  // and gives 4. The rounding applies once to the sum of all changes, not to each. Insertions,
  // deletions and bytes not compared are left whole.
  bytes.changes = (amounts.changes + 1) / 2;
  bytes.unchanged = (amounts.unchanged + 1) / 2;
  put_counters(data, base, bytes, kByteIds);
  const int32_t state = counts.equality_state();
  // Indexed by the block number directly, unlike kRolePairs, which goes through kBlockCodes.
  static const int32_t kBlockSides[3][2] = {{kAncestor, kLeft}, {kAncestor, kRight}, {kLeft, kRight}};
  // With one side unused there is no verdict on the pair: the counters above stay, but the changed
  // and unchanged flags and the number of differences are not set.
  if (!side_used(kBlockSides[block][0]) || !side_used(kBlockSides[block][1])) return;
  // State 1 is the one that counts as equal. Any other state sets the changed flag to 1 and the
  // unchanged flag to 0, so exactly one of the two is set.
  Stats::set_value(data, base + Stats::kFilesChanged, state != 1);
  Stats::set_value(data, base + kFlagDiffers, state != 1);
  Stats::set_value(data, base + Stats::kFilesUnchanged, state == 1);
  // Counts blocks, not bytes, and leaves out those not yet compared: 2 insertions, 1 deletion and
  // 3 changes give 6.
  Stats::set_value(data, base + Stats::kPairDifferences, counts.insertions + counts.deletions + counts.changes);
}

// With a user interface the comparison is first run to its end; without one only counts already
// complete are published, and the caller gets QEL_ERR_NOT_READY otherwise.
QelSavedError QxBivaneBinaryDocument::compute_statistics(QelDataSet& data, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    if (QxDocumentKind::is_single_source(kind()))
      return refusal(QEL_ERR_NOT_SUPPORTED, u"a single binary document has no comparison statistics");
    if (ui) {
      // A run that does not complete is reported as cancelled, and no counter is written.
      if (!run_until_complete(ui)) return qx_code_result(QEL_ERR_CANCELED);
    } else if (!statistics().is_complete()) {
      // Counted once for every couple of the schema: the counts last
      // computed are published (an edit since shows at the next refresh).
      return qx_code_result(QEL_ERR_NOT_READY);
    }
    // Set before the first value goes in, so that the counters below are added under this document
    // type's profile.
    data.set_profile(qx_binary_document_type().get_statistics_profile());
    // The two ancestor blocks and the merge counters exist only with a common ancestor; the
    // left-right block is filled for two and three sides alike.
    if (is_three_way_kind(kind())) {
      fill_couple_statistics(data, kAncestorLeftBlock);
      fill_couple_statistics(data, kAncestorRightBlock);
      const int64_t conflicting = statistics().merge_counts().conflicting;
      Stats::set_value(data, kConflictingBlocks, conflicting);
      Stats::set_value(data, kHasConflicts, conflicting != 0);
      Stats::set_value(data, kMergeIdentical, statistics().merge_counts().equality_state() == 1);
    }
    fill_couple_statistics(data, kLeftRightBlock);
    return ok();
  });
}

// --- saving and reports -------------------------------------------------------------------------

QelSavedError QxBivaneBinaryDocument::serialize_output(QelByteStream* stream, int32_t format,
                                                       SSourceDescription* target, VqUserInterface* ui,
                                                       QxBivaneDocumentExportOptions* export_options,
                                                       SVqUserSettings* settings, bool no_signature) {
  // Refused before the envelope starts: nothing is written.
  if (format == QxOutputFormat::status) return refusal(QEL_ERR_NOT_SUPPORTED, kNoSavedDocument);
  // Only these two formats are checked here; a text report makes the same check itself in
  // write_text_report.
  if (format == QxOutputFormat::xml || format == QxOutputFormat::html) {
    const QelSavedError refused = report_refusal();
    if (qel_is_error(refused.code())) return refused;
  }
  return QxBivaneDocument::serialize_output(stream, format, target, ui, export_options, settings, no_signature);
}

// Answers with the first reason against a report, or with QEL_OK. The sides are tried in the order
// 0, 1, 2, so with two unreadable sides the error of the lower one is returned.
QelSavedError QxBivaneBinaryDocument::report_refusal() {
  if (QxDocumentKind::is_single_source(kind())) return refusal(QEL_ERR_INCONSISTENT, kNoSingleReport);
  // A side that could not be read is compared as empty: a report of it
  // would count its bytes as deleted. Its error is the answer instead.
  for (int32_t side = 0; side < 3; ++side) {
    // A fresh object for each side, so that one side's result cannot be taken for the next one's.
    QelSavedError error;
    // Having an error record is not enough: only a code that counts as an error stops the report.
    if (get_source_error(side, error) && qel_is_error(error.code())) return error;
  }
  return ok();
}

QelSavedError QxBivaneBinaryDocument::write_text_report(QelByteStream* stream, SSourceDescription* target,
                                                        VqUserInterface* ui,
                                                        QxBivaneDocumentExportOptions* export_options,
                                                        bool& written) {
  // Cleared before the check, so that a refusal also leaves it false and the caller does not take
  // the report for written.
  written = false;
  const QelSavedError refused = report_refusal();
  if (qel_is_error(refused.code())) return refused;
  QxFilePairTextReport report;
  return write_element_text_report(report, stream, target, ui, export_options, written);
}

QelSavedError QxBivaneBinaryDocument::save_to_xml_inner(int32_t format, XmlSerializer& serializer,
                                                        XmlSerializer::Node* root, SSourceDescription* /*target*/,
                                                        QxBivaneDocumentExportOptions* export_options,
                                                        VqUserInterface* ui) {
  // Reports hold results and go their own way; what follows deals with the stored option set only.
  if (format == QxOutputFormat::xml || format == QxOutputFormat::html)
    return export_xml_html(serializer, root, export_options, ui);
  return qx_document_status([&]() -> QelSavedError {
    SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
    if (!options) return refusal(QEL_ERR_BAD_STATE, u"document has no options");
    // Not forced, so the options may leave out members that are at their defaults.
    const int32_t code = options->save(serializer, kSessionOptions, root, false);
    if (qel_is_error(code)) return failed(code);
    // For a merge template the option set is all this method writes; no comparison result is
    // stored.
    if (format == QxOutputFormat::merge_template) return ok();
    return refusal(QEL_ERR_NOT_SUPPORTED, kNoSavedDocument);
  });
}

QelSavedError QxBivaneBinaryDocument::load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                                          XmlSerializer::Node* root, SLoadedStartOptions& record,
                                                          VqUserInterface* ui) {
  // The only format save_to_xml_inner completes with an option set is also the only one read here.
  if (format != QxOutputFormat::merge_template)
    return refusal(QEL_ERR_NOT_SUPPORTED, u"format not supported for QxBivaneBinaryDocument::load_from_xml_inner");
  return qx_document_status([&]() -> QelSavedError {
    // Read into a new record, not into the document's own options: a failed reading leaves the
    // document as it was.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
    const int32_t code = options->read(serializer, kSessionOptions, root);
    if (qel_is_error(code)) return failed(code);
    // What the file names to run on the sources (converters, the binary
    // file types' scripts) is the local option set's, never the file's.
    SQxBivaneAllDocumentsOptions* local = context ? context->get_all_documents_options() : nullptr;
    // Each result has its own variable because both calls must run. Joined directly with ||, a
    // true from the first would skip the second, and the file's scripts would stay.
    const bool converters = qx_take_local_converters(*options, local);
    const bool scripts = take_local_binary_scripts(*options, local);
    // The replacement above happens in either case; only the message depends on there being a user
    // interface.
    if ((converters || scripts) && ui)
      ui->log_text(QEL_LOG_WARNING,
                   qel_translate(u"The converters and file-type scripts named by the saved comparison were replaced "
                                 u"by those of the local options set")
                       .to_wx_string(),
                   wxString(), wxDateTime::Now());
    // Must come after the replacements, since the document takes its options from here. The
    // remaining start values come from the loaded record.
    const QelSavedError result = initialise(context, record.options, record.cache, options.get(), record.activity,
                                            record.context_word, 0, ui);
    if (qel_is_error(result.code())) return result;
    return ok();
  });
}

QelSavedError QxBivaneBinaryDocument::export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                                      QxBivaneDocumentExportOptions* export_options,
                                                      VqUserInterface* ui) {
  // Tested here again because this method can also be reached without the check in
  // serialize_output.
  if (QxDocumentKind::is_single_source(kind())) return refusal(QEL_ERR_INCONSISTENT, kNoSingleReport);
  return qx_document_status([&]() -> QelSavedError {
    int32_t code = serializer.write_string(root, QEL_STR(u"object-type"), QEL_STR(u"binary-file"), true);
    if (qel_is_error(code)) return failed(code);
    // Options that are absent or of another class give null, which means a full report without a
    // title.
    const auto* report = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
    const bool statistics_only = report && report->statistics_only;
    // A report of statistics alone is marked as such and carries neither a title nor the options.
    if (statistics_only) {
      code = serializer.write_bool(root, QEL_STR(u"statistics"), true, true);
      if (qel_is_error(code)) return failed(code);
    } else if (report && !report->get_report_title().is_empty()) {
      code = serializer.write_string(root, QEL_STR(u"title"), report->get_report_title(), true);
      if (qel_is_error(code)) return failed(code);
    }
    // The values of the root itself are written above this call and its child elements below it; a
    // new root value belongs above.
    serializer.finish_element(root);
    if (!statistics_only) {
      SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
      if (!all) return refusal(QEL_ERR_BAD_STATE, u"document has no options");
      // Only the section of the binary document type is written, picked by its key, not the whole
      // option set as in a template.
      code = all->write_document_type_options(serializer, QEL_STR(u"options"), root, true,
                                              qx_binary_document_type().key());
      if (qel_is_error(code)) return failed(code);
    }
    QelDataSet data;
    // May run the comparison to its end when there is a user interface. A cancelled or incomplete
    // comparison ends the export here, after the root's values and the options were already
    // written, so the caller must heed the code.
    const QelSavedError computed = compute_statistics(data, ui);
    if (qel_is_error(computed.code())) return computed;
    code = serializer.SaveToXML(root, QEL_STR(u"statistics"), data, true);
    if (qel_is_error(code)) return failed(code);
    return ok();
  });
}
