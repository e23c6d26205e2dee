// The image comparison document: loading the sources, comparing the pairs,
// identity, statistics, the status texts and the changes of sources,
// offsets, scales and kind.
#include "documents/images/img_document.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_status.h"
#include "documents/doc_app.h"
#include "documents/doc_windows.h"
#include "documents/images/img_codecs.h"
#include "documents/images/img_options.h"
#include "documents/images/img_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_object_model.h"

// Holds the images of a two-way or three-way comparison together with the results of its pairs.
// load_and_compare reads each present source once, keeping any error with its slot, and then
// compute_differences runs compare_pair over the pairs the kind uses. Images, scales, offsets and
// pair results live in m_data, load states in m_states, and the verdict on each pair in
// m_identity. A pair that still has its difference image is not compared again, so a change of
// source, scale, offset or options must empty the affected pairs before it asks for differences.
// Clearing m_sources_loaded makes the next load_and_compare run, which rereads only slots whose
// state was reset. Status texts and statistics are derived from these stored results.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneImageDocument, QxBivaneFileBasedDocument);

namespace {

using Type = QxBivaneImageDocumentType;

constexpr int32_t kLeft = 0;
constexpr int32_t kRight = 1;
constexpr int32_t kAncestor = 2;
// A pair number, not a slot: it equals kAncestor only by value. Pairs 0 and 1 are the two that
// involve the ancestor.
constexpr int32_t kLeftRightPair = 2;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError refusal(int32_t code, const QelDescStr& text) { return QelSavedError(QelError(code, text)); }

QelDescStr utf8_text(const std::string& text) {
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

QelDescStr printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the full text would have had, so a text of 200 characters is cut to
// the 159 that fit. An error, or an empty result, gives the empty text.
QelDescStr printed(const char* format, ...) {
  char buffer[160];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return n > 0 ? utf8_text(std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1))))
               : QelDescStr();
}

// The pixels a pair's difference image covers, 0 without one.
int64_t pixels_of(const QxImagesDiff::SDiffResult& result) {
  return result.difference.is_ok() ? static_cast<int64_t>(result.difference.pixel_count()) : 0;
}

}  // namespace

// Pair 0 is ancestor and left, pair 1 ancestor and right, pair 2 left and right. The first slot of
// a pair also fixes the sign of its stored offset.
int32_t QxBivaneImageDocument::pair_first(int32_t pair) { return pair == kLeftRightPair ? kLeft : kAncestor; }
int32_t QxBivaneImageDocument::pair_second(int32_t pair) {
  return pair == 0 ? kLeft : kRight;
}

// --- life cycle ------------------------------------------------------------------------------

QxBivaneImageDocument::QxBivaneImageDocument()
    : QelWatchableForward<QxBivaneFileBasedDocument>(nullptr), m_data(new SComparisonData) {
  // The cache entries point into this object's own options, so an entry that is reset has to be
  // pointed there again, as set_source does.
  for (int32_t slot = 0; slot < kSlots; ++slot) m_cache[slot].description = &m_full.options.source(slot);
}

QxBivaneImageDocument::~QxBivaneImageDocument() {
  // Closing has to run in this body, while m_data and the other members still exist; they are gone
  // when the base destructors run.
  close_and_release();
  QelWatched::release_watchers();
}

QxBivaneDocumentType* QxBivaneImageDocument::get_document_type() const { return &qx_image_document_type(); }

// Reports success in every case, as the outcome of apply_options is dropped. The kind and the
// document type are set after the caller's options are copied, so they override what those held.
QelSavedError QxBivaneImageDocument::initialise(QxApp* context, const SOptions& options,
                                                SSourceCachedInformation* sources_cache,
                                                SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                                                uint32_t context_word, uint32_t flags, VqUserInterface* ui) {
  update_from_context(context, activity, context_word);
  m_full.options = options;
  // Images are only compared.
  m_full.options.kind = compute_document_kind_from_mode(options.kind, true);
  m_full.options.document_type = &qx_image_document_type();
  take_sources_cache(sources_cache);
  (void)apply_options(options_set, true, flags, ui);
  return ok();
}

// The reference can point into the option set, so it must not be kept across a change of options.
// Without an option set, or with a record of another type, shared defaults are returned.
const QxBvImageDiffOptions& QxBivaneImageDocument::image_options() const {
  static const QxBvImageDiffOptions defaults;
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) return defaults;
  // The option set holds the record; the reference taken here is dropped at
  // once.
  const SQxBivaneAllDocumentsOptions::ObjectRef held =
      all->get_document_type_options(qx_image_document_type().key(), true);
  const auto* found = dynamic_cast<const QxBvImageDiffOptions*>(held.get());
  return found ? *found : defaults;
}

bool QxBivaneImageDocument::apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                                          VqUserInterface* ui) {
  // The base class's answer is what every path returns; the image part below never alters it.
  const bool shared_equal = QxBivaneDocument::apply_options(options, forced, flags, ui);
  SQxBivaneAllDocumentsOptions* own = m_full.all_documents_options();
  if (!options || !own || options == own) return shared_equal;
  // A copy is needed because image_options() refers to the set that take_all_documents_options is
  // about to change.
  QxBvImageDiffOptions before;
  before.assign(image_options());
  take_all_documents_options(options, forced);
  // Options that do not affect the comparison leave the existing results in place.
  if (image_options().comparison_differs(before)) {
    invalidate_pairs();
    // Before the first load there is nothing to compare; load_and_compare will then use the new
    // options.
    if (m_sources_loaded) (void)compute_differences(ui, true);
  }
  return shared_equal;
}

// Touches the pair results and not the loaded sources, so a recompute needs no file access.
void QxBivaneImageDocument::invalidate_pairs() {
  for (int32_t pair = 0; pair < kPairs; ++pair) empty_pair(pair);
}

// --- loading ---------------------------------------------------------------------------------

bool QxBivaneImageDocument::uses_source(int32_t slot) const {
  bool present[QX_SOURCE_SLOTS] = {};
  sources_present_for_kind(kind(), present);
  // The range is tested before the array is indexed, so a slot out of range simply counts as
  // unused.
  return in_range(slot) && present[slot];
}

// Works once per slot until its state is reset. A failed load also sets loaded, with its error
// kept, so a bad file is not tried again at every comparison.
void QxBivaneImageDocument::load_source(int32_t slot, VqUserInterface* ui) {
  SSourceState& state = m_states[slot];
  if (state.loaded) return;
  QelSavedError result;
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) {
    result = refusal(QEL_ERR_BAD_STATE, QEL_STR(u"document has no options"));
  } else {
    SQxPreparationContext preparation;
    preparation.type = &qx_image_document_type();
    preparation.as_sub_document = activity().as_sub_document;
    result = qx_document_status([&] { return prepare_source(m_cache[slot], context(), ui, all->shared, preparation); });
  }
  if (!qel_is_error(result.code())) {
    QxImagesDiff::QxImage image;
    QxImagesDiff::SImageError error;
    // The image is read from the effective URL that the preparation left in the cache entry. If
    // there is no URL or its path cannot be converted, path stays empty, no read is tried, and the
    // message carries no reason.
    IQxDCVFSUrl* url = m_cache[slot].get_effective_url();
    std::string path;
    if (url) {
      CQELFileName local;
      url->get_path(local);
      if (qel_is_error(qel_native_path_bytes(local.get_path(), path))) path.clear();
    }
    const bool read = !path.empty() && QxImagesDiff::read_image_file(path, image, error);
    if (read) {
      m_data->sources[slot].image = image;
      // The scaled copy was made from earlier pixels. compare_images would take it for current if
      // its size happened to match, so it is dropped with the old image.
      m_data->sources[slot].prepared = QxImagesDiff::QxImage();
    } else {
      QelDescStr because;
      if (!error.message.empty())
        qel_translate(u"Because of following error: $0").parameterize_args(because, 1, utf8_text(error.message));
      QelDescStr message;
      qel_translate(u"could not load image. $0").parameterize_args(message, 1, because);
      result = refusal(QEL_ERR_FAILED, message);
    }
  }
  state.error = result;
  state.loaded = true;
  // Reached after success and failure alike: the pixels are in memory by now, or the load has been
  // given up.
  m_cache[slot].close_stream();
}

QelSavedError QxBivaneImageDocument::load_and_compare(VqUserInterface* ui) {
  if (m_sources_loaded) return ok();
  return qx_document_status([&]() -> QelSavedError {
    for (int32_t slot = 0; slot < kSlots; ++slot)
      if (uses_source(slot) && has_source(slot)) load_source(slot, ui);
    // Set even if a source failed to load. Such errors stay in m_states, and the result returned
    // here speaks only for the comparison.
    m_sources_loaded = true;
    return compute_differences(ui, false);
  });
}

// Three separate things have to hold: a load was tried, it gave no error, and pixels are there. A
// slot that was never loaded has no error either, so the error alone would not do.
bool QxBivaneImageDocument::source_usable(int32_t slot) const {
  return m_states[slot].loaded && !qel_is_error(m_states[slot].error.code()) && m_data->sources[slot].image.is_ok();
}

// --- comparing -------------------------------------------------------------------------------

QelSavedError QxBivaneImageDocument::compare_pair(int32_t pair) {
  SPairResult& held = m_data->pairs[pair];
  // An existing difference image means the pair is up to date, which makes repeated calls cheap.
  if (held.result.difference.is_ok()) return ok();
  const int32_t first = pair_first(pair);
  const int32_t second = pair_second(pair);
  // A missing or unreadable source is not an error of the pair; it just stays without a difference
  // image.
  if (!source_usable(first) || !source_usable(second)) return ok();
  const QxBvImageDiffOptions& options = image_options();
  QxImagesDiff::SComparisonLayout layout;
  layout.view_style = options.default_view;
  layout.scale_first = m_data->sources[first].scale;
  layout.scale_second = m_data->sources[second].scale;
  layout.offset = held.offset;
  layout.crop = true;
  // The prepared images belong to the sources, not to the pair, so in a three-way comparison the
  // ancestor scaled for pair 0 serves pair 1 as well. They are set on each run because
  // unload_sources replaces m_data.
  held.result.prepared[0] = &m_data->sources[first].prepared;
  held.result.prepared[1] = &m_data->sources[second].prepared;
  // The counters keep their last values when they are not counted.
  const int32_t exact = held.result.exact_count;
  const int32_t different = held.result.different_count;
  int32_t code = QEL_OK;
  QxImagesDiff::compare_images(code, m_data->sources[first].image, m_data->sources[second].image,
                               options.comparison(), layout, held.result);
  if (qel_is_error(code)) return QelSavedError(QelError(code));
  // Without counting there is no basis for a verdict, so m_identity is left alone on this path.
  if (!options.simple_diff_counters) {
    held.result.exact_count = exact;
    held.result.different_count = different;
    return ok();
  }
  m_identity[pair] = pair_is_identical(pair) ? kIdentical : kDifferent;
  return ok();
}

// Every canvas pixel must be counted as exact: a canvas of 100 x 50 needs an exact count of 5000,
// and one similar pixel is enough to fail. Without a difference image and with zero counts this is
// also true, so status_fields tests for the image first.
bool QxBivaneImageDocument::pair_is_identical(int32_t pair) const {
  const QxImagesDiff::SDiffResult& result = m_data->pairs[pair].result;
  return result.different_count == 0 && result.exact_count == pixels_of(result);
}

// load_and_compare and set_pair_offset pass false for tell_coordinators, which leaves any
// notification to their callers.
QelSavedError QxBivaneImageDocument::compute_differences(VqUserInterface* /*ui*/, bool tell_coordinators) {
  if (!is_comparison_kind(kind())) return ok();
  // A two-way comparison starts at the last pair and so runs just left against right; a three-way
  // one runs all three.
  const int32_t first = is_three_way_kind(kind()) ? 0 : kLeftRightPair;
  for (int32_t pair = first; pair < kPairs; ++pair) {
    const QelSavedError compared = compare_pair(pair);
    // The first real error ends the loop, leaving later pairs uncompared and the coordinators
    // untold; a conflict does not stop it.
    if (qel_is_error(compared.code()) && compared.code() != QEL_ERR_CONFLICT) return compared;
  }
  if (tell_coordinators) (void)notify_coordinators_loaded();
  return ok();
}

// --- for the coordinator and viewer ----------------------------------------------------------

QelSavedError QxBivaneImageDocument::set_pair_offset(int32_t slot, int32_t pair, const wxSize& offset) {
  if (pair < 0 || pair >= kPairs) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  // Offsets are stored as seen from the pair's first slot. For the left-right pair, (5, -3) given
  // for the right side is stored as (-5, 3), and get_pair_offset turns it back.
  m_data->pairs[pair].offset = slot == pair_first(pair) ? offset : wxSize(-offset.x, -offset.y);
  empty_pair(pair);
  return compute_differences(nullptr, false);
}

wxSize QxBivaneImageDocument::get_pair_offset(int32_t slot, int32_t pair) const {
  if (pair < 0 || pair >= kPairs) return wxSize(0, 0);
  const wxSize& stored = m_data->pairs[pair].offset;
  return slot == pair_first(pair) ? stored : wxSize(-stored.x, -stored.y);
}

// Each slot belongs to two pairs: left to 0 and 2, right to 1 and 2, the ancestor to 0 and 1.
void QxBivaneImageDocument::empty_pairs_of(int32_t slot) {
  for (int32_t pair = 0; pair < kPairs; ++pair)
    if (pair_first(pair) == slot || pair_second(pair) == slot) empty_pair(pair);
}

QelSavedError QxBivaneImageDocument::set_source_scale(int32_t slot, const QxImagesDiff::SImageScale& scale) {
  if (!in_range(slot)) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  // The prepared image can stay: compare_images checks it against the new target size and rebuilds
  // it if they differ.
  m_data->sources[slot].scale = scale;
  empty_pairs_of(slot);
  const QelSavedError result = compute_differences(nullptr, true);
  if (context()) context()->report_error(result, false, QelDescStr());
  return result;
}

// This is the size of the image as loaded, before any scaling.
QelDescStr QxBivaneImageDocument::get_source_size_text(int32_t slot) const {
  if (!in_range(slot) || !m_data->sources[slot].image.is_ok()) return QelDescStr();
  const QxImagesDiff::QxImage& image = m_data->sources[slot].image;
  return printed("(%d x %d)", image.width(), image.height());
}

int32_t QxBivaneImageDocument::similar_count(int32_t pair) const {
  const QxImagesDiff::SDiffResult& result = m_data->pairs[pair].result;
  // Without a difference image the pixel total is 0, and counts left from an earlier run would
  // make the result negative.
  if (!result.difference.is_ok()) return 0;
  // A canvas of 5000 pixels with 700 different and 4000 exact ones has 300 similar ones.
  return static_cast<int32_t>(pixels_of(result) - result.different_count - result.exact_count);
}

QelDescStr QxBivaneImageDocument::get_pair_statistics_text(int32_t pair) const {
  // Handled before the range check, so it works whatever number the constant has.
  if (pair == IQxImageCoordinator::kSourcePair) return qel_translate(u"Original");
  if (pair < 0 || pair >= kPairs) return QelDescStr();
  const QxBvImageDiffOptions& options = image_options();
  const QxImagesDiff::SDiffResult& result = m_data->pairs[pair].result;
  std::string text;
  // Reads as exact, similar and different, for example 4000< - 300~ - 700>. The PSNR part follows
  // after a slash; with both options off the text is empty.
  if (options.simple_diff_counters) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%ld< - %ld~ - %ld>", static_cast<long>(result.exact_count),
                  static_cast<long>(similar_count(pair)), static_cast<long>(result.different_count));
    text = buffer;
    if (options.compute_psnr) text += " / ";
  }
  if (options.compute_psnr) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "PSNR=%g MSE=%g", result.psnr, result.mse);
    text += buffer;
  }
  return utf8_text(text);
}

std::vector<QelDescStr> QxBivaneImageDocument::status_fields(QelDescStr& field0) const {
  field0 = QelDescStr();
  const IQxImageCoordinator* coordinator = nullptr;
  for (IQxCoordinator* each : coordinators())
    if ((coordinator = dynamic_cast<const IQxImageCoordinator*>(each)) != nullptr) break;
  const bool comparison = is_comparison_kind(kind());
  // The number of fields depends on the kind alone. Without an image coordinator they are returned
  // empty, so the layout of the status bar stays the same.
  std::vector<QelDescStr> fields(comparison ? 2 : 1);
  if (!coordinator) return fields;
  const int32_t source = coordinator->get_focused_source();
  const int32_t pair = coordinator->get_focused_pair();
  fields[0] = get_source_size_text(source);
  if (comparison) {
    fields[1] = get_pair_statistics_text(pair);
    // A pair with a source that was not read is not identical.
    if (pair >= 0 && pair < kPairs && source_usable(pair_first(pair)) && source_usable(pair_second(pair)) &&
        m_data->pairs[pair].result.difference.is_ok() && pair_is_identical(pair)) {
      field0 = QEL_STR(u"<P B=#00F ><s f=#FFF >") + qel_translate(u"Images are identical") + QEL_STR(u"</s></P>");
    }
  }
  return fields;
}

QelSavedError QxBivaneImageDocument::update_status_bar(VqUserInterface* ui) {
  SQxDocumentWindowRequest request;
  request.document = this;
  request.ui = ui;
  // status_fields fills request.text through its reference parameter and returns the remaining
  // fields, whose number goes into value.
  request.texts = status_fields(request.text);
  request.value = static_cast<int32_t>(request.texts.size());
  const QelSavedError shown(qx_open_document_window(qx_image_document_type().key(), QEL_STR(u"status_bar"), request));
  // A batch run has no status bar.
  if (shown.code() == QEL_ERR_NOT_SUPPORTED) return ok();
  return shown;
}

// --- statistics ------------------------------------------------------------------------------

void QxBivaneImageDocument::fill_pair_statistics(QelDataSet& statistics, int32_t pair) const {
  const int32_t first = pair_first(pair);
  const int32_t second = pair_second(pair);
  // A pair lacking a usable source writes no values at all, not even zeros.
  if (!has_source(first) || !has_source(second) || !source_usable(first) || !source_usable(second)) return;
  // Each pair has its own range of ids: the values of pair 1 are shifted by one kPairBlock, those
  // of pair 2 by two.
  const int32_t block = pair * QxComparisonStatistics::kPairBlock;
  const QxImagesDiff::SDiffResult& result = m_data->pairs[pair].result;
  // A pair whose pixels were never counted is not known to be identical and is reported as
  // changed.
  const int64_t identical = m_identity[pair] == kIdentical ? 1 : 0;
  const QxImagesDiff::QxImage& a = m_data->sources[first].image;
  const QxImagesDiff::QxImage& b = m_data->sources[second].image;
  const auto put = [&](int32_t id, int64_t value) { QxComparisonStatistics::set_value(statistics, block + id, value); };
  put(Type::kFilesImageChanged, 1 - identical);
  put(Type::kFilesImageUnchanged, identical);
  put(QxComparisonStatistics::kFilesChanged, 1 - identical);
  put(QxComparisonStatistics::kFilesUnchanged, identical);
  // Compares the loaded sizes, so two images scaled to the same target still report changed
  // dimensions.
  put(Type::kDimensionsChanged, a.width() != b.width() || a.height() != b.height() ? 1 : 0);
  put(Type::kPixelsChanged, result.different_count);
  put(Type::kPixelsSimilar, similar_count(pair));
  put(Type::kPixelsUnchanged, result.exact_count);
}

QelSavedError QxBivaneImageDocument::compute_statistics(QelDataSet& statistics, VqUserInterface* ui) {
  if (!m_sources_loaded) {
    // Loading needs a user interface; without one the caller gets an error instead of empty
    // statistics.
    if (!ui) return refusal(QEL_ERR_NOT_READY, QEL_STR(u"the image comparison is not loaded"));
    const QelSavedError loaded = load_and_compare(ui);
    if (qel_is_error(loaded.code())) return loaded;
    // The pairs were compared by the load just before, so compare_pair skips the finished ones;
    // what this call adds is telling the coordinators.
    const QelSavedError compared = compute_differences(ui, true);
    if (qel_is_error(compared.code())) return compared;
  }
  return qx_document_status([&]() -> QelSavedError {
    statistics.set_profile(qx_image_document_type().get_statistics_profile());
    if (is_three_way_kind(kind())) {
      fill_pair_statistics(statistics, 0);
      fill_pair_statistics(statistics, 1);
    }
    fill_pair_statistics(statistics, kLeftRightPair);
    return ok();
  });
}

bool QxBivaneImageDocument::is_merge_complete(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  // Does not load anything itself: a document that has not been loaded is not complete.
  if (!m_sources_loaded) return false;
  // A source that could not be read equals nothing.
  for (int32_t slot = 0; slot < kSlots; ++slot)
    if (uses_source(slot) && has_source(slot) && !source_usable(slot)) return false;
  // Nor does a pair whose pixels were never counted (the counters turned
  // off): only a counted identity says the images are the same.
  if (m_identity[kLeftRightPair] != kIdentical) return false;
  // In a three-way comparison left and right must each equal the ancestor too, so all three pairs
  // need a counted identity.
  if (is_three_way_kind(kind()) && (m_identity[0] != kIdentical || m_identity[1] != kIdentical)) return false;
  return true;
}

// --- the file-based document's part ---------------------------------------------------------

void QxBivaneImageDocument::reset_slot(int32_t slot) {
  m_states[slot] = SSourceState();
  // Resets the slot's scale along with its image and prepared copy.
  m_data->sources[slot] = SSourceImages();
  empty_pairs_of(slot);
}

void QxBivaneImageDocument::unload_sources() {
  for (SSourceState& state : m_states) state = SSourceState();
  // The scales and pair offsets live in m_data as well and return to their defaults. The cache
  // entries are not touched.
  m_data.reset(new SComparisonData);
  m_sources_loaded = false;
}

// The loaded images stay, so the differences can be made again without reading files.
void QxBivaneImageDocument::discard_work() { invalidate_pairs(); }

void QxBivaneImageDocument::unload_source(int32_t slot) {
  if (!in_range(slot)) return;
  reset_slot(slot);
  m_cache[slot].close_stream();
  // The next load_and_compare runs again but reads just this slot, as load_source returns at once
  // for those still marked loaded.
  m_sources_loaded = false;
}

bool QxBivaneImageDocument::options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                                                   const SQxBivaneAllDocumentsOptions& current) {
  if (next.shared_lists_differ(current)) return true;
  const auto key = qx_image_document_type().key();
  const auto a = const_cast<SQxBivaneAllDocumentsOptions&>(next).get_document_type_options(key, false);
  const auto b = const_cast<SQxBivaneAllDocumentsOptions&>(current).get_document_type_options(key, false);
  const auto* x = dynamic_cast<const QxBvImageDiffOptions*>(a.get());
  const auto* y = dynamic_cast<const QxBvImageDiffOptions*>(b.get());
  // With one record missing the pointers differ and a comparison is needed; with both missing they
  // are equal and it is not.
  if (!x || !y) return x != y;
  return x->comparison_differs(*y);
}

bool QxBivaneImageDocument::is_source_loaded(int32_t slot) const { return in_range(slot) && m_states[slot].loaded; }

// --- changes ---------------------------------------------------------------------------------

void QxBivaneImageDocument::swap_sources() {
  // Copied before anything moves, because the event has to carry the options as they were.
  const QxBivaneDocumentSOptions previous = m_full.options;
  SSourceCachedInformation held;
  // A third entry holds the left side while the right one moves over it.
  held.move_from(m_cache[kLeft]);
  m_cache[kLeft].move_from(m_cache[kRight]);
  m_cache[kRight].move_from(held);
  m_full.options.swap_sources(kLeft, kRight);
  // States and images travel with their sources, so nothing is read again. Scales and prepared
  // copies move along, being part of the same record.
  std::swap(m_states[kLeft], m_states[kRight]);
  std::swap(m_data->sources[kLeft], m_data->sources[kRight]);
  // Even the left-right pair has to be redone, since its first and second image have changed
  // places.
  invalidate_pairs();
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  (void)compute_differences(nullptr, true);
}

QelSavedError QxBivaneImageDocument::change_kind(int32_t new_kind, VqUserInterface* ui) {
  // Closing comes first: if it fails, the document still has its old kind and results.
  QelSavedError result = close(nullptr, ui, true);
  if (qel_is_error(result.code())) return result;
  // Taken before the kind changes and the event goes out, then handed to the reload so that the
  // view can be restored.
  const QelRefPtr<QxDiffVisualState> view_state = get_first_coordinator_state();
  const QxBivaneDocumentSOptions previous = m_full.options;
  m_full.options.kind = new_kind;
  invalidate_pairs();
  m_sources_loaded = false;
  // Of the three slots just the ancestor's is emptied here, since it is the one whose use depends
  // on the kind.
  reset_slot(kAncestor);
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  result = reload_after_options_change(ui, nullptr, view_state.get());
  // The reopening reloads only a document that is shown; one asked for
  // with a user interface is compared here.
  if (!qel_is_error(result.code()) && ui && !m_sources_loaded) result = load_and_compare(ui);
  return result;
}

QelSavedError QxBivaneImageDocument::set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) {
  if (!in_range(slot)) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  bool changed = false;
  // Decides before anything is dropped: after an error or without a change, the loaded images and
  // results stay as they are.
  const QelSavedError replaced = replace_source(slot, source, true, ui, changed);
  if (qel_is_error(replaced.code())) return replaced;
  if (!changed) return ok();
  invalidate_pairs();
  m_sources_loaded = false;
  reset_slot(slot);
  const QxBivaneDocumentSOptions previous = m_full.options;
  m_full.options.source(slot) = source;
  m_cache[slot].reset();
  // Set again after the reset, as in the constructor, so that loading finds the new description.
  m_cache[slot].description = &m_full.options.source(slot);
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  // Load errors stay with the sources.
  (void)load_and_compare(ui);
  (void)notify_coordinators_loaded();
  return ok();
}

QelSavedError QxBivaneImageDocument::set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) {
  // Only the options record the encoding; no image is read or compared again for it.
  if (!m_full.options.set_slot_encoding(loading, slot, encoding)) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  return ok();
}

QelSavedError QxBivaneImageDocument::change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* /*ui*/) {
  m_full.options.apply_source_settings(sources);
  return ok();
}

bool QxBivaneImageDocument::get_source_error(int32_t slot, QelSavedError& error) {
  // For a slot out of range or without a source, error keeps the value the caller gave it; the
  // return value is true either way.
  if (in_range(slot) && has_source(slot)) error = m_states[slot].error;
  return true;
}

// --- refused and delegated operations ---------------------------------------------------------

QelSavedError QxBivaneImageDocument::create_viewer(IQxCoordinator* coordinator, wxWindow* parent,
                                                   const QelDescStr& placeholder, const SQxViewerCreation& creation,
                                                   QxDiffViewer*& viewer) {
  // The viewer is made through the document type's key, so this code needs no knowledge of the
  // window classes.
  return QelSavedError(qx_create_document_viewer(qx_image_document_type().key(), this, coordinator, parent,
                                                 placeholder, creation, viewer));
}

QelSavedError QxBivaneImageDocument::create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) {
  const QelSavedError made(
      qx_create_document_coordinator(qx_image_document_type().key(), this, frame, coordinator));
  // Attached only if one was really made, since status_fields and the notifications go through the
  // attached coordinators.
  if (!qel_is_error(made.code()) && coordinator) attach_coordinator(coordinator);
  return made;
}

QelSavedError QxBivaneImageDocument::save_outputs(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  // Images are only compared, so there is never an output to save, whatever the settings say.
  return refusal(QEL_ERR_NOT_SUPPORTED, qel_translate(u"no write support for binary documents"));
}

QelSavedError QxBivaneImageDocument::check_result_encoding(const SEncodingProperties& /*encoding*/) {
  // Pixels have no text encoding to check, so every call is refused regardless of the encoding
  // passed.
  return refusal(QEL_ERR_INCONSISTENT, QEL_STR(u"called conversion function on image document"));
}

QelSavedError QxBivaneImageDocument::get_content_object(int32_t /*slot*/, void* /*argument*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}
