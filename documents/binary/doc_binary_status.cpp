// The status texts of a binary comparison page: the summary of a couple's
// differences behind coloured legend squares, the progress of a running
// comparison and the caret's offset (documents/binary/doc_binary_status.h).
#include <algorithm>
#include <climits>
#include <cmath>

#include <wx/string.h>

#include "documents/binary/doc_binary_comparison.h"
#include "documents/binary/doc_binary_status.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_kind.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "options/sets/options_all_documents.h"

namespace {

using Stats = QxComparisonStatistics;

// The counters of a couple's block, relative to its base.
constexpr int32_t kChanged = 2030;
constexpr int32_t kInserted = 2031;
constexpr int32_t kDeleted = 2032;
// The byte-block conflicts of a three-way merge (document-wide).
constexpr int32_t kConflictingBlocks = Stats::kGlobalBlock + 2035;

int64_t counter(const QelDataSet& statistics, int32_t id) {
  int64_t value = 0;
  return Stats::get_value(statistics, id, value) ? value : 0;
}

// The format's %d takes an int; a count beyond it shows as the largest.
int shown(int64_t count) { return int(std::clamp<int64_t>(count, 0, INT_MAX)); }

wxString plural(const char16_t* singular, const char16_t* plural_form, int64_t count) {
  return qel_translate_plural(singular, plural_form, uint32_t(std::min<int64_t>(std::max<int64_t>(count, 0), UINT32_MAX)))
      .to_wx_string();
}

wxString colour_text(const QelColour& colour) { return colour.to_string().to_wx_string(); }

const STextDisplayOptions& display_of(SQxBivaneAllDocumentsOptions* options) {
  static const STextDisplayOptions defaults;
  return options ? options->display : defaults;
}

// Digits in the base, upper-case.
QelDescStr digits(uint64_t value, uint32_t base) {
  QelDescStr text;
  (void)text.append_uint64(value, base);
  return text;
}

}  // namespace

QelDescStr QxBivaneBinaryDocument::format_difference_summary(const QelDataSet& statistics, int32_t block, bool merge,
                                                             bool three_way, const STextDisplayOptions& display) {
  const int32_t base = block * Stats::kPairBlock;
  const int64_t changed = counter(statistics, base + kChanged);
  const int64_t deleted = counter(statistics, base + kDeleted);
  const int64_t inserted = counter(statistics, base + kInserted);
  const auto legend = [&](const QelColour& state) { return colour_text(display.state_background_colour(state)); };
  const wxString outline = wxT("#000");
  wxString text = wxString::Format(
      qel_translate(u"<S B='%s' P='%s'/> %d %s - <S B='%s' P='%s'/> %d %s - <S B='%s' P='%s'/> %d %s").to_wx_string(),
      legend(display.deleted_text_background), outline, shown(deleted), plural(u"deletion", u"deletions", deleted),
      legend(display.inserted_text_background), outline, shown(inserted),
      plural(u"insertion", u"insertions", inserted), legend(display.changed_text_background), outline,
      shown(changed), plural(u"change", u"changes", changed));
  if (merge) {
    // A two-way merge conflicts wherever the sides differ; a three-way one
    // where both sides changed a byte block differently.
    int64_t conflicts = -1;
    if (!three_way)
      conflicts = deleted + inserted + changed;
    else if (!Stats::get_value(statistics, kConflictingBlocks, conflicts))
      conflicts = -1;
    if (conflicts >= 0)
      text += wxString::Format(qel_translate(u" - <b><s f='%s'>%d %s</s></b>").to_wx_string(),
                               colour_text(display.conflict_marker.background), shown(conflicts),
                               plural(u"conflict", u"conflicts", conflicts));
  }
  return QelDescStr(text);
}

QelDescStr QxBivaneBinaryDocument::format_progress(uint64_t not_compared, uint64_t total, uint64_t done) {
  if (not_compared == 0 && total == 0) return QelDescStr();
  const uint64_t whole = std::max(not_compared, total);
  // Done times 100 first, then the division: a whole percentage stays
  // whole (7 of 100 divided first gives 7.000000000000001, shown as 8%).
  const double percentage = std::ceil(double(done) * 100.0 / double(whole));
  return QelDescStr(wxString::Format(qel_translate(u"%s (%d%%)").to_wx_string(),
                                     qel_translate(u"Running").to_wx_string(),
                                     int(std::clamp(percentage, double(INT_MIN), double(INT_MAX)))));
}

QelDescStr QxBivaneBinaryDocument::format_offset(const SQxBinaryFocusedViewer* viewer) {
  if (!viewer) return QelDescStr();
  // The options offer 10 and 16, but a settings file or a script can store
  // any base, and this runs at every caret move: a base below 3 is shown
  // as binary (as the offset column counts it), any other unknown one in
  // hexadecimal.
  uint32_t base = viewer->offset_base;
  const char16_t* suffix = u"h";
  if (base < 3) {
    base = 2;
    suffix = u"b";
  } else if (base == 8) {
    suffix = u"o";
  } else if (base == 10) {
    suffix = u"";
  } else {
    base = 16;
  }
  const QelDescStr offset = digits(viewer->caret_offset, base) + QelDescStr(suffix);
  const QelDescStr size = digits(viewer->side_length, base) + QelDescStr(suffix);
  QelDescStr text;
  qel_translate(u"Offset $0/$1").parameterize_args(text, 2, offset, size, QelDescStr(), QelDescStr());
  return text;
}

std::vector<QelDescStr> QxBivaneBinaryDocument::get_status_summary(IQxCoordinator* coordinator) {
  auto* binary = dynamic_cast<IQxBinaryCoordinator*>(coordinator);
  SQxBinaryFocusedViewer focused;
  const SQxBinaryFocusedViewer* viewer = binary && binary->get_focused_viewer(focused) ? &focused : nullptr;
  std::vector<QelDescStr> fields;
  const int32_t k = kind();
  if (!QxDocumentKind::is_single_source(k)) {
    // Only a source pane changes the couple a three-way page shows.
    if (viewer && binary && (viewer->side == 0 || viewer->side == 1)) binary->set_remembered_side(viewer->side);
    uint64_t done = 0;
    uint64_t total = 0;
    statistics().progress(done, total);
    const bool running = done < total;
    QelDataSet data;
    const QelSavedError computed = compute_statistics(data, nullptr);
    if (qel_is_error(computed.code())) {
      fields.push_back(running ? qel_translate(u"Running") : qel_translate(u"Comparison not computed"));
    } else {
      const bool three_way = QxDocumentKind::is_three_way(k);
      int32_t block = kLeftRightBlock;
      if (three_way)
        block = binary && binary->get_remembered_side() == 1 ? kAncestorRightBlock : kAncestorLeftBlock;
      const QelDescStr summary = format_difference_summary(data, block, QxDocumentKind::is_merge(k), three_way,
                                                           display_of(get_all_documents_options()));
      const int64_t waiting = statistics().total_not_yet_compared_amount();
      const QelDescStr progress = format_progress(uint64_t(std::max<int64_t>(waiting, 0)), total, done);
      fields.push_back(progress.is_empty() ? summary : summary + QelDescStr(u" - ") + progress);
    }
  }
  fields.push_back(format_offset(viewer));
  return fields;
}

QelSavedError QxBivaneBinaryDocument::update_status_bar(VqUserInterface* ui) {
  SQxDocumentWindowRequest request;
  request.document = this;
  request.ui = ui;
  request.texts = get_status_summary(first_coordinator());
  request.value = int32_t(request.texts.size());
  // The status bar's last field is emptied.
  request.text = QelDescStr();
  const QelSavedError shown(qx_open_document_window(qx_binary_document_type().key(), QEL_STR(u"status_bar"), request));
  // A batch run has no status bar.
  if (shown.code() == QEL_ERR_NOT_SUPPORTED) return QelSavedError(QelError(QEL_OK));
  return shown;
}
