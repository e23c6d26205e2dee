// The equality-test document: sources opened once, pairs settled by their
// sizes and then by MD5 digests of their whole contents, the statistics and
// the report's part.
#include "documents/eqtest/doc_eqtest_document.h"

#include <memory>
#include <new>
#include <utility>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_export_options.h"
#include "documents/doc_file_pair_text_report.h"
#include "documents/doc_status.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneEqTestDocument, QxBivaneFileBasedDocument);

namespace {

using Type = QxBivaneEqTestDocumentType;

// These numbers index the streams, the cache entries, the errors and the digests alike.
// digest_sources also relies on them being 0 to 2 for its array of three.
constexpr int32_t kLeft = 0;
constexpr int32_t kRight = 1;
constexpr int32_t kAncestor = 2;

// The statistics blocks of the pairs.
constexpr int32_t kLeftAncestorBlock = 0;
// The three pairs lie one after another, each kPairBlock items long. A two-way comparison fills
// only the third block, so left against right is found at the same place for both kinds.
constexpr int32_t kRightAncestorBlock = QxComparisonStatistics::kPairBlock;
constexpr int32_t kLeftRightBlock = 2 * QxComparisonStatistics::kPairBlock;
// What the byte counters add to the "changed" items to land on "unchanged".
constexpr int32_t kUnchangedOffset = Type::kByteBlocksUnchanged - Type::kByteBlocksChanged;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelSavedError refusal(int32_t code, const char16_t* text) { return QelSavedError(QelError(code, QelDescStr(text))); }

const char16_t* const kNoViewer = u"this type of document cannot yet be viewed";
const char16_t* const kNoSavedDocument = u"Saving binary document as Status or Template is not supported";
const char16_t* const kNoSingleReport = u"should not call to generate XML/HTML export for a single binary document.";

// Never gives kNotKnown, so both digests must come from complete reads before this is called.
int32_t state_of(const QelMessageDigest& a, const QelMessageDigest& b) {
  return a == b ? QxBivaneEqTestDocument::kEqual : QxBivaneEqTestDocument::kDifferent;
}

}  // namespace

// --- life cycle ------------------------------------------------------------------------------

QxBivaneEqTestDocument::QxBivaneEqTestDocument() : QelWatchableForward<QxBivaneFileBasedDocument>(nullptr) {
  // Each cache entry points at the source record inside this document's own options, so a change
  // to the options is what the next opening sees.
  for (int32_t slot = 0; slot < kSlots; ++slot) m_cache[slot].description = &m_full.options.source(slot);
}

QxBivaneEqTestDocument::~QxBivaneEqTestDocument() {
  // Done here and not left to the base, whose destructor runs only after the streams and the cache
  // of this class are gone.
  close_and_release();
  // The byte streams read the cache's content streams without owning them:
  // they let go first.
  for (QelByteStream& stream : m_streams) stream.reset();
  QelWatched::release_watchers();
}

QxBivaneDocumentType* QxBivaneEqTestDocument::get_document_type() const { return &qx_equality_test_document_type(); }

// Takes over the context, the options and the cached sources but opens nothing; load_and_compare
// does that. The document type in the copied options is replaced by this one, whatever the caller
// had there.
QelSavedError QxBivaneEqTestDocument::initialise(QxApp* context, const SOptions& options,
                                                 SSourceCachedInformation* sources_cache,
                                                 SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                                                 uint32_t context_word, uint32_t flags, VqUserInterface* ui) {
  update_from_context(context, activity, context_word);
  m_full.options = options;
  m_full.options.document_type = &qx_equality_test_document_type();
  take_sources_cache(sources_cache);
  (void)apply_options(options_set, true, flags, ui);
  return ok();
}

// The answer is the base's alone: it tells about the shared options, while the whole set is taken
// over in either case.
bool QxBivaneEqTestDocument::apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                                           VqUserInterface* ui) {
  const bool shared_equal = QxBivaneDocument::apply_options(options, forced, flags, ui);
  take_all_documents_options(options, forced);
  return shared_equal;
}

// --- comparing -----------------------------------------------------------------------------

void QxBivaneEqTestDocument::open_slot(int32_t slot, VqUserInterface* ui) {
  // The byte stream reads the cache's content stream, which prepare_source may replace, so it lets
  // go before the preparation starts.
  m_streams[slot].reset();
  QelSavedError result;
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) {
    // Kept as the slot's error, like a failed preparation. This method returns nothing;
    // digest_slot reports the error once the content is needed.
    result = refusal(QEL_ERR_BAD_STATE, u"document has no options");
  } else {
    SQxPreparationContext preparation;
    preparation.type = &qx_equality_test_document_type();
    preparation.as_sub_document = activity().as_sub_document;
    result = qx_document_status(
        [&] { return prepare_source(m_cache[slot], context(), ui, all->shared, preparation, kOpenMode); });
  }
  m_source_errors[slot] = result;
  // Passing false leaves the ownership with the cache. Whoever closes a cache stream must
  // therefore reset the byte stream of that slot first.
  if (m_cache[slot].stream) m_streams[slot].attach(m_cache[slot].stream.get(), false);
}

// Opens every source that is present, then compares. One that fails to open does not stop the
// others: its error waits in m_source_errors, and a pair settled without its content never raises
// it.
QelSavedError QxBivaneEqTestDocument::load_and_compare(VqUserInterface* ui) {
  if (m_loaded) return ok();
  return qx_document_status([&]() -> QelSavedError {
    for (int32_t slot = 0; slot < kSlots; ++slot)
      if (has_source(slot)) open_slot(slot, ui);
    // Set before the comparison, so a failed or cancelled one leaves the document loaded with
    // pairs still not known. compute_statistics sees this through needs_work and compares again
    // without opening everything anew.
    m_loaded = true;
    return compute_differences(ui, true);
  });
}

bool QxBivaneEqTestDocument::needs_work() const {
  // The ancestor pairs count only in a three-way comparison; in a two-way one they may stay not
  // known for good.
  if (is_three_way_kind(kind()) && (m_left_ancestor_state == kNotKnown || m_right_ancestor_state == kNotKnown))
    return true;
  return m_left_right_state == kNotKnown;
}

void QxBivaneEqTestDocument::compare_sizes() {
  // The size of what a source that failed found (a folder, the item of a
  // converter that failed) tells nothing of its content: the source goes to
  // the digest, which gives its error.
  static const SQxFileMetaData kUnknown;
  // The result is a reference, which is why the stand-by record for failed sources is static: a
  // local one would be gone when the sizes are compared.
  const auto metadata = [this](int32_t slot) -> const SQxFileMetaData& {
    return qel_is_error(m_source_errors[slot].code()) ? kUnknown : m_cache[slot].last_metadata;
  };
  const SQxFileMetaData& left = metadata(kLeft);
  const SQxFileMetaData& right = metadata(kRight);
  const SQxFileMetaData& ancestor = metadata(kAncestor);
  // All three states are written anew, also those settled before. Only the pairs left not known
  // here have their contents read by digest_sources, so large files of different size cost no
  // reading.
  m_left_right_state = left.compare_sizes(right);
  m_left_ancestor_state = ancestor.compare_sizes(left);
  m_right_ancestor_state = ancestor.compare_sizes(right);
}

// Reads one source from its start to its end and leaves the finished digest in m_digests. A slot
// without an open stream is opened again first, which happens after close_source_streams. On any
// error the digest must not be compared.
QelSavedError QxBivaneEqTestDocument::digest_slot(int32_t slot, VqUserInterface* ui) {
  QelByteStream& stream = m_streams[slot];
  if (!stream.is_descriptor()) {
    // A source that could not be opened is never taken as empty.
    if (qel_is_error(m_source_errors[slot].code())) return m_source_errors[slot];
    if (!has_source(slot))
      return QelSavedError(
          QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the $0 source to compare is missing"), qel_get_role_key(slot)));
    // Closed since it was opened: opened again.
    open_slot(slot, ui);
    if (qel_is_error(m_source_errors[slot].code())) return m_source_errors[slot];
    // The preparation can succeed and still leave no content stream; without this check the source
    // would be digested as if it were empty.
    if (!stream.is_descriptor()) return refusal(QEL_ERR_INCONSISTENT, u"the source has no content to read");
  }
  QelMessageDigest& digest = m_digests[slot];
  // The slot may hold a finished digest of an earlier comparison, so it starts over.
  digest.init();
  // The plain new would throw when memory runs out; this form gives null, which becomes a status.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kDigestChunk]);
  if (!buffer) return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  uint64_t position = 0;
  for (;;) {
    // Asked before each chunk, so a cancel takes effect within one read. The digest stays
    // unfinished, and digest_sources returns before it sets any state. Without a user interface
    // the read cannot be cancelled.
    if (ui && !ui->keep_going())
      return QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user")));
    uint64_t got = 0;
    const bool good = stream.read_at(position, buffer.get(), kDigestChunk, &got);
    // Bytes that came with a failing read are still taken in before the loop ends. A short read is
    // no end: the next one goes on behind it. With chunks of 4 and 10 bytes of content, good reads
    // start at 0, 4, 8 and 10, and the last gets nothing.
    if (got) digest.update(buffer.get(), static_cast<size_t>(got));
    position += got;
    if (!good || got == 0) break;
  }
  digest.finalize();
  // The loop ends in the same way at the end of the data and on a failure, so the stream's status
  // decides. A source that broke off halfway gives its error and not the digest of its first part.
  if (stream.status_code() >= QEL_ERR_FIRST) return QelSavedError(stream.get_status());
  return ok();
}

QelSavedError QxBivaneEqTestDocument::digest_sources(VqUserInterface* ui) {
  const bool three_way = is_three_way_kind(kind());
  // Marks the sources of the open pairs, so that each is read at most once even when it belongs to
  // two of them. If only left against right is open, the ancestor is not read at all.
  bool wanted[3] = {};
  if (m_left_right_state == kNotKnown) wanted[kLeft] = wanted[kRight] = true;
  if (three_way && m_left_ancestor_state == kNotKnown) wanted[kLeft] = wanted[kAncestor] = true;
  if (three_way && m_right_ancestor_state == kNotKnown) wanted[kRight] = wanted[kAncestor] = true;
  for (int32_t slot = 0; slot < 3; ++slot) {
    if (!wanted[slot]) continue;
    const QelSavedError digested = digest_slot(slot, ui);
    // The first failure ends the work before any state is set, so all open pairs stay open and a
    // later call can try again.
    if (qel_is_error(digested.code())) return digested;
  }
  if (three_way) {
    // Pairs settled by size are left alone: their digests may never have been computed, or may
    // date from an earlier comparison.
    if (m_left_ancestor_state == kNotKnown) m_left_ancestor_state = state_of(m_digests[kLeft], m_digests[kAncestor]);
    if (m_right_ancestor_state == kNotKnown) m_right_ancestor_state = state_of(m_digests[kRight], m_digests[kAncestor]);
  }
  if (m_left_right_state == kNotKnown) m_left_right_state = state_of(m_digests[kLeft], m_digests[kRight]);
  return ok();
}

// In a three-way comparison one untouched side is enough for success. If left equals the ancestor
// and right was changed, left and right differ, yet the verdict is QEL_OK. Only when no pair is
// equal is it a conflict.
int32_t QxBivaneEqTestDocument::evaluate_verdict() const {
  if (m_left_right_state == kEqual) return QEL_OK;
  if (is_three_way_kind(kind()) && (m_left_ancestor_state == kEqual || m_right_ancestor_state == kEqual)) return QEL_OK;
  return QEL_ERR_CONFLICT;
}

// Settles the open pairs, first by size and then by digest, and does nothing when none is open.
// Kinds that compare nothing are refused, since their left-right pair would stay open.
QelSavedError QxBivaneEqTestDocument::compute_differences(VqUserInterface* ui, bool tell_coordinators) {
  if (!needs_work()) return ok();
  if (!is_comparison_kind(kind())) return refusal(QEL_ERR_NOT_HANDLED, kNoViewer);
  compare_sizes();
  const QelSavedError digested = qx_document_status([&] { return digest_sources(ui); });
  if (qel_is_error(digested.code())) return digested;
  const int32_t verdict = evaluate_verdict();
  // Differing sources are a normal result and not a failure: the caller gets success for both
  // verdicts and reads the outcome from the states.
  if (verdict != QEL_OK && verdict != QEL_ERR_CONFLICT) return QelSavedError(QelError(verdict));
  // Reached only after all needed pairs are settled, so coordinators never hear of a failed or
  // cancelled comparison.
  if (tell_coordinators) (void)notify_coordinators_loaded();
  return ok();
}

// --- statistics ----------------------------------------------------------------------------

namespace {

// A pair's file counters: one file changed, or one unchanged.
void put_files(QelDataSet& statistics, int32_t block, bool different) {
  // A pair is one file, so the counters are 0 or 1: a differing pair puts 1 into the three
  // "changed" items and 0 into "unchanged", an equal pair the reverse.
  const int64_t differs = different ? 1 : 0;
  QxComparisonStatistics::set_value(statistics, block + QxComparisonStatistics::kFilesChanged, differs);
  QxComparisonStatistics::set_value(statistics, block + Type::kDifferences, differs);
  QxComparisonStatistics::set_value(statistics, block + Type::kFilesBinaryChanged, differs);
  QxComparisonStatistics::set_value(statistics, block + QxComparisonStatistics::kFilesUnchanged, 1 - differs);
}

// A pair's byte counters: one block of both sources' bytes, changed, or
// unchanged when the whole comparison is identical.
void put_bytes(QelDataSet& statistics, int32_t block, bool identical, int64_t bytes) {
  // One offset serves both the block counter and the byte counter, so in the profile the two must
  // lie equally far from their "unchanged" items.
  const int32_t offset = identical ? kUnchangedOffset : 0;
  QxComparisonStatistics::set_value(statistics, block + Type::kByteBlocksChanged + offset, 1);
  QxComparisonStatistics::set_value(statistics, block + Type::kBytesChanged + offset, bytes);
}

}  // namespace

// Gives the counters of a two-way comparison from its result and sizes alone, without a document.
// Sizes 10 and 12 that are not identical give one changed file, one changed block and 22 changed
// bytes.
void qx_equality_test_two_way_statistics(bool identical, double left_size, double right_size,
                                         QelDataSet& statistics) {
  statistics.set_profile(qx_equality_test_document_type().get_statistics_profile());
  put_files(statistics, kLeftRightBlock, !identical);
  put_bytes(statistics, kLeftRightBlock, identical, static_cast<int64_t>(right_size + left_size));
}

void QxBivaneEqTestDocument::fill_pair_statistics(QelDataSet& statistics, int32_t block, int32_t state, int32_t first,
                                                  int32_t second) const {
  // A pair with a missing source leaves its file counters unset. A state that is not known would
  // count as different, so compute_statistics settles the pairs before it calls this.
  if (!has_source(first) || !has_source(second)) return;
  put_files(statistics, block, state != kEqual);
}

QelSavedError QxBivaneEqTestDocument::compute_statistics(QelDataSet& statistics, VqUserInterface* ui) {
  if (!m_loaded) {
    // Loading needs a user interface here. A document that is already loaded gets its statistics
    // without one.
    if (!ui) return refusal(QEL_ERR_NOT_READY, u"the equality test is not loaded");
    const QelSavedError loaded = load_and_compare(ui);
    if (qel_is_error(loaded.code())) return loaded;
  } else if (needs_work()) {
    // A source that could not be read says so rather than count as different.
    const QelSavedError compared = compute_differences(ui, true);
    if (qel_is_error(compared.code())) return compared;
  }
  return qx_document_status([&]() -> QelSavedError {
    statistics.set_profile(qx_equality_test_document_type().get_statistics_profile());
    const bool three_way = is_three_way_kind(kind());
    if (three_way) {
      fill_pair_statistics(statistics, kLeftAncestorBlock, m_left_ancestor_state, kAncestor, kLeft);
      fill_pair_statistics(statistics, kRightAncestorBlock, m_right_ancestor_state, kAncestor, kRight);
    }
    fill_pair_statistics(statistics, kLeftRightBlock, m_left_right_state, kLeft, kRight);

    // One answer for all pairs: in a three-way comparison where only right was changed, the bytes
    // of left against ancestor count as changed too, although that pair's file counter says
    // unchanged.
    const bool identical = m_left_right_state == kEqual &&
                           (!three_way || (m_left_ancestor_state == kEqual && m_right_ancestor_state == kEqual));
    // The cached sizes as they stand (-1.0 when unknown); the sum's
    // fraction dropped.
    const auto bytes = [this](int32_t a, int32_t b) { return static_cast<int64_t>(cached_size(a) + cached_size(b)); };
    if (three_way) {
      put_bytes(statistics, kLeftAncestorBlock, identical, bytes(kAncestor, kLeft));
      put_bytes(statistics, kRightAncestorBlock, identical, bytes(kAncestor, kRight));
    }
    put_bytes(statistics, kLeftRightBlock, identical, bytes(kRight, kLeft));
    return ok();
  });
}

// Stricter than evaluate_verdict: every pair that counts must be equal, so a three-way comparison
// with one changed side is not complete.
bool QxBivaneEqTestDocument::is_merge_complete(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  // A comparison that failed or was cancelled settled nothing: not known is
  // not complete.
  if (!m_loaded || needs_work() || m_left_right_state == kDifferent) return false;
  if (is_three_way_kind(kind()) && (m_left_ancestor_state == kDifferent || m_right_ancestor_state == kDifferent))
    return false;
  return true;
}

// --- the file-based document's part ---------------------------------------------------------

void QxBivaneEqTestDocument::reset_states() {
  // Leaves m_loaded and the streams alone. The next compute_differences finds work again and
  // starts with the sizes.
  m_left_ancestor_state = m_right_ancestor_state = m_left_right_state = kNotKnown;
}

void QxBivaneEqTestDocument::unload_sources() {
  for (int32_t slot = 0; slot < kSlots; ++slot) unload_source(slot);
  reset_states();
}

// The sources stay open, so only the comparison has to be repeated.
void QxBivaneEqTestDocument::discard_work() { reset_states(); }

void QxBivaneEqTestDocument::unload_source(int32_t slot) {
  if (!in_range(slot)) return;
  // The byte stream goes before the cache stream that it reads without owning.
  m_streams[slot].reset();
  m_cache[slot].close_stream();
  // An old error would otherwise outlive the source and be reported for the next one in this slot.
  m_source_errors[slot] = QelSavedError();
  m_digests[slot].init();
  // Only the pairs that this source belongs to are opened again: unloading right leaves left
  // against ancestor as it was.
  if (slot == kLeft || slot == kRight) m_left_right_state = kNotKnown;
  if (slot == kLeft || slot == kAncestor) m_left_ancestor_state = kNotKnown;
  if (slot == kRight || slot == kAncestor) m_right_ancestor_state = kNotKnown;
  // Holds for the whole document, so the next load_and_compare opens every present source again
  // and not just this one.
  m_loaded = false;
}

bool QxBivaneEqTestDocument::options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                                                    const SQxBivaneAllDocumentsOptions& current) {
  // Only a change in the shared lists calls for a new comparison; other differences between the
  // two option sets keep the results.
  return next.shared_lists_differ(current);
}

bool QxBivaneEqTestDocument::is_source_loaded(int32_t slot) const {
  // The stream is asked as well, since close_source_streams closes it and leaves m_loaded set.
  return in_range(slot) && m_loaded && m_streams[slot].is_descriptor();
}

void QxBivaneEqTestDocument::close_source_streams() {
  // Results and m_loaded survive the closing. If a pair still needs its contents later,
  // digest_slot opens the source again.
  for (QelByteStream& stream : m_streams) stream.reset();
  QxBivaneDocument::close_source_streams();
}

// --- saving and reports -----------------------------------------------------------------------

QelSavedError QxBivaneEqTestDocument::serialize_output(QelByteStream* stream, int32_t format,
                                                       SSourceDescription* target, VqUserInterface* ui,
                                                       QxBivaneDocumentExportOptions* export_options,
                                                       SVqUserSettings* settings, bool no_signature) {
  // Refused before the envelope starts: nothing is written.
  if (format == QxOutputFormat::status || format == QxOutputFormat::merge_template)
    return refusal(QEL_ERR_NOT_SUPPORTED, kNoSavedDocument);
  // Only comparisons have an XML or HTML report; a single document is turned down here, before the
  // base starts to write.
  if ((format == QxOutputFormat::xml || format == QxOutputFormat::html) && !is_comparison_kind(kind()))
    return refusal(QEL_ERR_INCONSISTENT, kNoSingleReport);
  // The patch of files compared byte for byte says so as GNU diff does.
  if (format == QxOutputFormat::unix_patch && stream)
    return serialize_identity_line(stream, target, export_options, no_signature, ui,
                                   u"Binary files $0 and $1 differ");
  return QxBivaneDocument::serialize_output(stream, format, target, ui, export_options, settings, no_signature);
}

QelSavedError QxBivaneEqTestDocument::write_text_report(QelByteStream* stream, SSourceDescription* target,
                                                        VqUserInterface* ui,
                                                        QxBivaneDocumentExportOptions* export_options,
                                                        bool& written) {
  // Set before the first return, so a refusal never leaves the caller with an old true.
  written = false;
  if (!is_comparison_kind(kind())) return refusal(QEL_ERR_INCONSISTENT, kNoSingleReport);
  QxFilePairTextReport report;
  return write_element_text_report(report, stream, target, ui, export_options, written);
}

QelSavedError QxBivaneEqTestDocument::save_to_xml_inner(int32_t format, XmlSerializer& serializer,
                                                        XmlSerializer::Node* root, SSourceDescription* /*target*/,
                                                        QxBivaneDocumentExportOptions* export_options,
                                                        VqUserInterface* ui) {
  // Repeats the format check of serialize_output, so a direct call with another format is refused
  // as well.
  return qx_document_status([&]() -> QelSavedError {
    if (format == QxOutputFormat::xml || format == QxOutputFormat::html)
      return export_xml_html(serializer, root, export_options, ui);
    return refusal(QEL_ERR_NOT_SUPPORTED, kNoSavedDocument);
  });
}

// The order is fixed: first the attributes of the root, then finish_element, then the options and
// the statistics as its content. An attribute added after finish_element would come too late.
QelSavedError QxBivaneEqTestDocument::export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                                      QxBivaneDocumentExportOptions* export_options,
                                                      VqUserInterface* ui) {
  if (!is_comparison_kind(kind())) return refusal(QEL_ERR_INCONSISTENT, kNoSingleReport);
  const auto failed = [](int32_t code) { return QelSavedError(QelError(code)); };
  int32_t code = serializer.write_string(root, QEL_STR(u"object-type"), QEL_STR(u"eqtest-file"), true);
  if (qel_is_error(code)) return failed(code);
  // Other export options, or none, give null here; the report is then written without a title, as
  // it is for statistics only.
  const auto* report = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
  if (report && !report->statistics_only) {
    const QelDescStr& title = report->get_report_title();
    if (!title.is_empty()) {
      code = serializer.write_string(root, QEL_STR(u"title"), title, true);
      if (qel_is_error(code)) return failed(code);
    }
  }
  // The report's attributes are all there: the start tag may go.
  serializer.finish_element(root);
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) return refusal(QEL_ERR_BAD_STATE, u"document has no options");
  code = all->write_document_type_options(serializer, QEL_STR(u"options"), root, true,
                                          qx_equality_test_document_type().key());
  if (qel_is_error(code)) return failed(code);
  QelDataSet statistics;
  // May load and compare the sources first. If that fails, the root and the options have already
  // been handed to the serializer, so the caller must drop the unfinished output.
  const QelSavedError computed = compute_statistics(statistics, ui);
  if (qel_is_error(computed.code())) return computed;
  code = serializer.SaveToXML(root, QEL_STR(u"statistics"), statistics, true);
  if (qel_is_error(code)) return failed(code);
  return ok();
}

// --- refused and plain operations -------------------------------------------------------------

QelSavedError QxBivaneEqTestDocument::create_viewer(IQxCoordinator*, wxWindow*, const QelDescStr&,
                                                    const SQxViewerCreation&, QxDiffViewer*& viewer) {
  // The out pointer is cleared before the throw, so a caller that catches the error holds no stale
  // viewer. Unlike the refusals below, this one is thrown and not returned.
  viewer = nullptr;
  throw QelError(QEL_ERR_NOT_SUPPORTED, QelDescStr(kNoViewer));
}

QelSavedError QxBivaneEqTestDocument::create_coordinator(QxFrame*, IQxCoordinator*& coordinator) {
  coordinator = nullptr;
  throw QelError(QEL_ERR_NOT_SUPPORTED, QelDescStr(kNoViewer));
}

QelSavedError QxBivaneEqTestDocument::update_status_bar(VqUserInterface* /*ui*/) {
  return refusal(QEL_ERR_INCONSISTENT, u"called update status bar on document with no UI");
}

QelSavedError QxBivaneEqTestDocument::set_read_only(bool read_only, VqUserInterface* /*ui*/) {
  // Asking for the state the document already has succeeds; its kind fixes that state, so it
  // cannot be switched.
  if (read_only == is_read_only_kind_code(kind())) return ok();
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelSavedError QxBivaneEqTestDocument::save_outputs(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  return refusal(QEL_ERR_NOT_SUPPORTED, u"no write support for binary documents");
}

QelSavedError QxBivaneEqTestDocument::check_result_encoding(const SEncodingProperties& /*encoding*/) {
  return refusal(QEL_ERR_INCONSISTENT, u"called conversion function on binary document");
}

QelSavedError QxBivaneEqTestDocument::change_kind(int32_t /*kind*/, VqUserInterface* /*ui*/) {
  return qx_code_result(QEL_ERR_NOT_IMPLEMENTED);
}

QelSavedError QxBivaneEqTestDocument::set_source(int32_t /*slot*/, const SSourceDescription& /*source*/,
                                                 VqUserInterface* /*ui*/) {
  return qx_code_result(QEL_ERR_NOT_IMPLEMENTED);
}

void QxBivaneEqTestDocument::swap_sources() {
  // Streams and cache entries have to move together, because each byte stream is attached to the
  // content stream of its own entry. Anything new that is kept per slot must be exchanged here as
  // well.
  QelByteStream stream;
  stream = std::move(m_streams[kLeft]);
  m_streams[kLeft] = std::move(m_streams[kRight]);
  m_streams[kRight] = std::move(stream);
  SSourceCachedInformation held;
  held.move_from(m_cache[kLeft]);
  m_cache[kLeft].move_from(m_cache[kRight]);
  m_cache[kRight].move_from(held);
  // What the two slots name and what was found of them go with them.
  m_full.options.swap_sources(kLeft, kRight);
  std::swap(m_source_errors[kLeft], m_source_errors[kRight]);
  std::swap(m_digests[kLeft], m_digests[kRight]);
  // Left against right reads the same both ways and keeps its state, while the two ancestor pairs
  // trade places. If left equalled the ancestor before, right does now, and nothing has to be read
  // again.
  std::swap(m_left_ancestor_state, m_right_ancestor_state);
  (void)notify_coordinators_loaded();
}

QelSavedError QxBivaneEqTestDocument::set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) {
  // Records the encoding only; the states and the open streams stay as they are. A slot the
  // options do not accept gives QEL_ERR_INVALID_PARAMETER.
  if (!m_full.options.set_slot_encoding(loading, slot, encoding)) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  return ok();
}

QelSavedError QxBivaneEqTestDocument::change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* /*ui*/) {
  m_full.options.apply_source_settings(sources);
  return ok();
}

bool QxBivaneEqTestDocument::get_source_error(int32_t /*slot*/, QelSavedError& error) {
  error = QelSavedError();
  return true;
}

QelSavedError QxBivaneEqTestDocument::get_content_object(int32_t /*slot*/, void* /*argument*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}
