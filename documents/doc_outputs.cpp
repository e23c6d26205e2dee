// Where a comparison document writes and what writes it: the output list,
// the save of a viewer pane, the replacement of one source, the export
// options of a format and the choice of the document that exports it, and
// the item record of the folder comparison.
#include "documents/doc_outputs.h"

#include <algorithm>
#include <atomic>

#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

// Atomic, so one thread may set the dialog while another reads it. Null means that this run has
// none, and show_statistics then refuses.
std::atomic<QxStatisticsDialog> g_statistics_dialog{nullptr};

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

}  // namespace

void qx_set_statistics_dialog(QxStatisticsDialog dialog) { g_statistics_dialog.store(dialog); }
QxStatisticsDialog qx_statistics_dialog() { return g_statistics_dialog.load(); }

// --- the output list ------------------------------------------------------------------------

QelSavedError QxBivaneDocument::get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                                QxBivaneDocumentExportOptions* export_options) {
  // The result format is answered from the output flags of the document's own slots, and the list
  // is cleared first. For other formats the locations are appended to whatever the caller's list
  // already holds.
  if (format == QxOutputFormat::result) {
    list.clear();
    SOptions& options = get_full_options().options;
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
      const SSourceDescription& source = options.source(slot);
      if (!source.output) continue;
      SQxOutputDescription output;
      // Each entry gets its own copy of the description, so replacing a source later does not
      // alter a list already handed out.
      output.description = new SSourceDescription(source);
      output.index = -1;
      list.push_back(output);
    }
    return ok();
  }
  QxBivaneDocumentExportOptions* options = export_options;
  // Options passed by the caller are used as they are; the document's stored ones are looked up,
  // with creation allowed, only when none are given.
  if (!options) {
    const QelSavedError found = get_export_options(direction, format, options, true);
    if (qel_is_error(found.code())) return found;
  }
  CQELList<QelSerializableSmartPtr<SSourceDescription>> locations;
  // Locations gathered before a failure still reach the list, so a caller has to check the
  // returned status before using it.
  const QelSavedError added = options->add_location_to(direction == QX_DIRECTION_OUTPUT, format, locations);
  for (const QelSerializableSmartPtr<SSourceDescription>& location : locations) {
    SQxOutputDescription output;
    output.description = location;
    list.push_back(output);
  }
  return added;
}

// --- the save of a viewer pane ------------------------------------------------------------------

bool QxBivaneDocument::save_pane(VqUserInterface* ui, int32_t pane) {
  // Only a read-only kind can be saved this way, and with several sources only from pane 3, the
  // result.
  if (!is_read_only_kind() || !(is_single_source() || pane == 3)) return false;
  SVqUserSettings settings;
  QelSavedError result;
  {
    // The inner block ends the work period before a failure is reported.
    VqWorkPeriod work(ui);
    QxOutputList outputs;
    result = get_output_list(QX_DIRECTION_OUTPUT, QxOutputFormat::result, outputs, nullptr);
    bool skipped = false;
    if (!qel_is_error(result.code()))
      result = write_outputs(outputs, QxOutputFormat::result, false, skipped, &settings, ui, nullptr);
    // The read-only state is lifted only after the outputs were written, so a failed write leaves
    // the document read-only.
    if (!qel_is_error(result.code())) result = set_read_only(false, ui);
  }
  if (!qel_is_error(result.code())) return true;
  // Without an application the false return is the only sign of the failure.
  if (QxApp* application = context()) application->report_error(result, true, QelDescStr());
  return false;
}

// --- the comparison statistics -----------------------------------------------------------------

QelSavedError QxBivaneDocument::show_statistics(bool selection, VqUserInterface* ui) {
  // Read once into a local, so the pointer that was tested is the one called even if the dialog is
  // replaced meanwhile.
  const QxStatisticsDialog dialog = qx_statistics_dialog();
  if (!dialog) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no statistics dialog in this run")));
  return qx_document_status([&]() -> QelSavedError {
    QxBivaneDocumentExportOptions* stored = nullptr;
    const QelSavedError got = get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::html, stored, true);
    if (qel_is_error(got.code())) return got;
    // A copy takes the temporary target, the scope and the statistics-only
    // mark, and goes with this call: the option set's HTML export keeps the
    // user's location and scope, and never sees the mark.
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options(stored->clone());
    // The clone stays owned by options; report is only a typed view of it, null when the stored
    // options are of another class.
    auto* report = dynamic_cast<QxBivaneDocumentXmlExportOptions*>(options.get());
    if (!report)
      return QelSavedError(QelError(QEL_ERR_TYPE, QEL_STR(u"the HTML export options are no report options")));
    report->statistics_only = true;

    const QxUrlPtr page = create_temporary_url(get_natural_extension(QxOutputFormat::html));
    if (!page) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no temporary file for the statistics")));
    // The selection matters for folder comparisons only; for other documents the argument has no
    // effect.
    if (is_folder_comparison()) report->tree_subset_scope = selection ? 2 : 0;
    SEncodingProperties defaults;
    QelSerializableSmartPtr<SSourceDescription> target(new SSourceDescription(page.get(), false, defaults, defaults));
    const QelSavedError located = report->set_location(0, target.get());
    if (qel_is_error(located.code())) return located;
    if (is_folder_comparison()) report->set_sub_reports_format(QxOutputFormat::html);
    // The copy has to be passed along: get_output_list and prepare_export fall back to the stored
    // options when they receive none, and those name the user's location.
    const QelSavedError written = realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, ui, report);
    if (qel_is_error(written.code())) return written;
    (void)dialog(ui ? ui->get_parent_window() : nullptr, context(), page.get());
    return ok();
  });
}

// --- replacing one source -----------------------------------------------------------------------

QelSavedError QxBivaneDocument::replace_source(int32_t role, const SSourceDescription& description, bool reload,
                                               VqUserInterface* ui, bool& changed) {
  // Cleared before the checks, so the caller reads a defined value on every return, errors
  // included.
  changed = false;
  if (role < 0 || role >= QX_SOURCE_SLOTS)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"replace_source with an invalid role")));
  // The old state is kept as a copy because the event at the end carries it, and because current
  // must go on showing the old source while the live options change.
  const SOptions before(get_full_options().options);
  const SSourceDescription& current = before.source(role);
  // Title and output flag are tested beside equal, so a change to either alone is not taken for no
  // change. In that case differ is false, and even roles 0 to 2 are updated in place below.
  if (description.title == current.title && description.equal(current) && description.output == current.output)
    return ok();
  const bool differ = !description.equal(current);
  // Runs before the options are touched, while the old sources are still in place.
  if (differ) (void)deliver_to_parent(nullptr);
  SOptions working(get_full_options().options);
  if (differ && role != 3) {
    // The source itself changed: the caller reloads the document for it.
    changed = true;
    // The new description is not stored on this path, with or without reload; the caller has to
    // open the document with it. If the close fails, changed is already true beside the error.
    if (!reload) return ok();
    const QelSavedError closed = close(nullptr, ui, true);
    return qel_is_error(closed.code()) ? closed : ok();
  }
  working.source(role) = description;
  const QxDocSourcesCachePointersProxyConst cache(this);
  const SDocumentSourcesInfo sources = working.make_sources_snapshot(cache);
  const QelSavedError applied = change_sources(sources, ui);
  if (qel_is_error(applied.code())) return applied;
  // The snapshot carries no titles: the description itself is taken.
  get_full_options().options.source(role) = description;
  // Sent last, so that whoever handles the event finds the new description in the options and the
  // old ones in the event.
  on_watched_event(QxBivaneDocumentReopenedEvent(before), false);
  return ok();
}

// --- export options ----------------------------------------------------------------------------

QelSavedError QxBivaneDocument::get_export_options(int32_t direction, int32_t format,
                                                   QxBivaneDocumentExportOptions*& options, bool create) {
  // Cleared first, so a failure before the lookup leaves no stale pointer with the caller.
  options = nullptr;
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all || !all->export_options)
    return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the document has no export options")));
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> holder;
  const QelSavedError found = QxBivaneDocumentExportOptions::find_or_create_options(
      all->export_options.get(), direction == QX_DIRECTION_OUTPUT, format, holder, create);
  // The caller gets a borrowed pointer: holder gives up its reference on return, so the record
  // must be kept alive by another owner, such as the option set.
  options = holder.get();
  return found;
}

QelSavedError QxBivaneDocument::find_export_options(int32_t direction, int32_t format,
                                                    QxBivaneDocumentExportOptions*& options) {
  // With creation off, asking for options does not add a record to the set.
  return get_export_options(direction, format, options, false);
}

// On success a delegate is the document that carries out the export; an empty one means this
// document does it itself.
QelSavedError QxBivaneDocument::prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings,
                                               VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                               QelSmartPtr<QxBvDocument>& delegate) {
  // Returns before the delegate is touched, so the caller's pointer keeps the value it came with.
  if (format == QxOutputFormat::result) return ok();
  const QelSavedError prepared_export = qx_document_status([&]() -> QelSavedError {
    QxBivaneDocumentExportOptions* options = export_options;
    if (!options) {
      const QelSavedError got = get_export_options(direction, format, options, true);
      if (qel_is_error(got.code())) return got;
    }
    QxBvDocument* prepared = nullptr;
    const QelSavedError ready = options->prepare_target(direction, format, this, settings, ui, prepared);
    // Attached before the status check, so a document handed over together with an error is let go
    // by the reset at the end.
    delegate.attach(prepared);
    if (qel_is_error(ready.code())) return ready;
    const bool report_format = format == QxOutputFormat::unix_patch || format == QxOutputFormat::xml ||
                               format == QxOutputFormat::html || format == QxOutputFormat::report_choice;
    // The search for a suitable document type below concerns only the report formats of file
    // comparisons, and only when the export options named no delegate themselves.
    if (delegate || works_on_folders() || !report_format) return ok();
    SActivity activity;
    activity.format = format;
    activity.as_sub_document = 0;
    if (direction == QX_DIRECTION_OUTPUT) {
      activity.mode = SActivity::kExport;
      SSourceCachedInformation empty[QX_SOURCE_SLOTS];
      // The array starts empty and is filled during the choice; the failure check after it reads
      // the reason from there.
      QxBivaneDocumentType* type = choose_document_type(activity, ui, empty);
      if (!type) {
        // A source that could not be fetched is the reason, not the format.
        const QelSavedError failed = qx_sources_preparation_failure(empty, QX_SOURCE_SLOTS);
        if (qel_is_error(failed.code())) return failed;
        return QelSavedError(
            QelError(QEL_ERR_BAD_STATE, QEL_STR(u"Cannot export in given format based on current source files")));
      }
      // The document's own type can do the export, so no second document is opened and the
      // delegate stays empty.
      if (type == get_document_type()) return ok();
      QxApp* application = context();
      if (!application) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no application")));
      // The other document is asked for with the same sources and parent, only the type differs.
      SOptions copied(get_full_options().options);
      copied.document_type = type;
      QelSmartPtr<QxBivaneDocument> other;
      other.attach(application->find_or_open_document(copied, activity, false, false, ui,
                                                       get_all_documents_options(), nullptr));
      if (!other) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no document for the export")));
      (void)other->apply_options(get_all_documents_options(), true, 1, ui);
      QxBivaneDocumentExportOptions* their = nullptr;
      const QelSavedError got = other->get_export_options(direction, format, their, true);
      if (qel_is_error(got.code())) return got;
      // The target and settings chosen here have to reach the other document's options. Both may
      // be the same record, since the other document was given this one's all-documents options,
      // and then there is nothing to copy.
      if (their != options) their->copy_all(*options);
      // The delegate needs its own reference, because other goes out of scope on return.
      delegate = other.get();
      const QelSavedError loaded = other->load_and_compare(ui);
      // A merge that leaves conflicts is a comparison all the same.
      if (qel_is_error(loaded.code()) && loaded.code() != QEL_ERR_CONFLICT) return loaded;
      return ok();
    }
    activity.mode = SActivity::kImport;
    bool exclude = false;
    QxBivaneDocumentType* own = get_document_type();
    // An import is never passed to another document: either this document's own type accepts it or
    // it is refused.
    if (!own || !own->accepts_activity(context(), activity, get_all_documents_options(), exclude))
      return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"cannot import these type of data from here")));
    return ok();
  });
  // A failed preparation hands on no delegate.
  if (qel_is_error(prepared_export.code())) delegate.reset();
  return prepared_export;
}

// --- the folder comparison's item record ---------------------------------------------------------

QxFolderItemRecord::QxFolderItemRecord(uint32_t length)
    : flags(length, 0), values32(length, 0), values64(length, 0) {}

// The flags survive this call, and both value arrays keep their length: a record of length 3 still
// has three entries, all 0, while numbers ends up empty.
void QxFolderItemRecord::reset_values() {
  std::fill(values32.begin(), values32.end(), 0);
  std::fill(values64.begin(), values64.end(), 0);
  numbers.remove_all();
}

void QxFolderItemRecord::reset() {
  // Clears the flags as well, which reset_values leaves alone.
  std::fill(flags.begin(), flags.end(), 0);
  reset_values();
}
