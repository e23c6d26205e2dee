/*
 * Gives documents their common base: the questions they may ask, the routing of watcher events to
 * handlers by kind, and default answers for operations a document may not support. Closing passes
 * from close() to query_close(), which asks about modified content and saves through
 * report_load_save_error() and realize(); an error on that path keeps the closing event from being
 * sent. The questions are registered once, during static initialization or by an earlier explicit
 * call. Watches on files live in a table of handles tied to one event queue, and
 * refresh_item_watches() rebuilds that table from the URLs the document lists.
 */
#include "documents/doc_document.h"

#include <wx/defs.h>

#include "documents/doc_app.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "options/records/options_export_options.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_user_settings.h"

// The abstract form of the wxWidgets macro registers run-time class information without a way to
// create an instance by class name.
wxIMPLEMENT_ABSTRACT_CLASS(QxDocument, QelInterpretObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBvDocument, QxDocument);

// --- Questions --------------------------------------------------------------------------

namespace {

// Each of these questions exists twice: without a skip button, and (the
// next number, with a keyword) with one and a prompt that says so.
const char16_t kUnprotect[] = u"The item $0 is write protected.\nDo you want to unprotect it?";
const char16_t kUnprotectOrSkip[] = u"The item $0 is write protected.\nDo you want to unprotect it or skip it?";
const char16_t kOverwrite[] =
    u"The item $0 will be overwriten, its previous content will be lost.\nDo you want to continue?";
const char16_t kOverwriteOrSkip[] =
    u"The item $0 will be overwriten, its previous content will be lost.\nDo you want to continue or skip it?";
// Takes three arguments: $0 is the item, $1 the error and $2 its class. The skip variant below
// uses the same three in the same order, so one argument list serves both.
const char16_t kRetryUnprotect[] =
    u"The item $0 could not be unprotected because of the error $1 of class '$2'.\nDo you want to retry to "
    u"unprotect it?";
const char16_t kRetryUnprotectOrSkip[] =
    u"The item $0 could not be unprotected because of the error $1 of class '$2'.\nDo you want to retry to "
    u"unprotect it or skip it?";
const char16_t kSaveWithoutBackup[] =
    u"Could not backup item $0 before saving because of error $1. Do you want to continue to save?";
// The skip variants of the removal prompts are spelled out again in the table, because
// QX_WITH_SKIP joins adjacent string literals and cannot take a named constant. A change of
// wording here has to be repeated there.
const char16_t kRemoveFolder[] = u"Do you really want to remove folder $0?";
const char16_t kRemoveFullFolder[] =
    u"Do you really want to remove folder $0, all the contained files and folders will be lost?";
const char16_t kRemoveFile[] = u"Do you really want to remove file $0, its content will be lost?";
const char16_t kRemoveProtectedFile[] =
    u"Do you really want to remove file $0 which is write protected, its content will be lost?";

// The removal prompts with skipping allowed: the question, then "? or do
// you want to skip it?".
#define QX_WITH_SKIP(text) text u"? or do you want to skip it?"

constexpr int32_t kYesNo = SVqQuestion::kYesNo;

// The fifth value of a row equals the number of different placeholders in its prompt: 3 for the
// retry prompts with $0 to $2, 0 for rows without a prompt. Adding or removing a placeholder means
// changing that number and the arguments the caller passes.
const SVqQuestion kDocumentQuestions[] = {
    {QX_QUESTION_LOSE_WORK, nullptr,
     u"Some work has already been realized in following documents and you are changing the differentiation "
     u"options.\nDo you want to continue and loose current work?\n$0",
     0, 1, &VqAnswerSets::kOkCancel, false, kYesNo, 0},
    {QX_QUESTION_SAVE_THROUGH_PARENT, nullptr,
     u"This document is used to solve conflicts in a folder. You cannot save the merge result elsewhere without "
     u"breaking the link to the folder.\nDo you want to disconnect the output settings of this document from the "
     u"folder's?",
     1, 0, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    // A backup that could not be made before a save; nobody asked: no.
    {QX_QUESTION_SAVE_WITHOUT_BACKUP, nullptr, kSaveWithoutBackup, 0, 2, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_SAVE_WITHOUT_BACKUP + 1, u"fm-save-wo-backup",
     u"Could not backup item $0 before saving because of error $1. Do you want to continue to save this item or "
     u"skip it?",
     0, 2, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {QX_QUESTION_INCLUSIVE_MERGE, u"inclusive-merge",
     u"Some conflicts were not resolved. Do you want to save conflicts with all sides included or skip?", 0, 0,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    // Settings without prompt: only their remembered answer counts.
    {QX_QUESTION_SAVE_EVEN_IF_MISSING, u"save-even-if-missing", nullptr, 0, 0, &VqAnswerSets::kNoYes, false, kYesNo,
     0},
    {QX_QUESTION_SIMULATE, u"simulate", nullptr, 0, 0, &VqAnswerSets::kNoYes, true, kYesNo, 0},
    {QX_QUESTION_MODIFIED_ON_CLOSE, nullptr,
     u"'$0' was modified.\nDo you want to save it, close without saving or continue editing?", 1, 1,
     &VqAnswerSets::kCloseSaveCancel, false, kYesNo, 0},
    // Write targets being prepared: the first of each pair without, the
    // second (its keyword) with a skip button; all answer no when nobody is
    // asked.
    {QX_QUESTION_UNPROTECT, nullptr, kUnprotect, 0, 1, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_UNPROTECT + 1, u"fm-unlock-item", kUnprotectOrSkip, 0, 1, &VqAnswerSets::kSkipYesCancel, true,
     kYesNo, 0},
    {QX_QUESTION_OVERWRITE, nullptr, kOverwrite, 0, 1, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_OVERWRITE + 1, u"fm-overwrite-item", kOverwriteOrSkip, 0, 1, &VqAnswerSets::kSkipYesCancel, true,
     kYesNo, 0},
    {QX_QUESTION_RETRY_UNPROTECT, nullptr, kRetryUnprotect, 0, 3, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_RETRY_UNPROTECT + 1, u"fm-retry-unlock-item", kRetryUnprotectOrSkip, 0, 3,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {QX_QUESTION_REMOVE_FOLDER, nullptr, kRemoveFolder, 0, 1, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_REMOVE_FOLDER + 1, u"fm-rm-folder", QX_WITH_SKIP(u"Do you really want to remove folder $0"), 0, 1,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {QX_QUESTION_REMOVE_FULL_FOLDER, nullptr, kRemoveFullFolder, 0, 1, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_REMOVE_FULL_FOLDER + 1, u"fm-rm-f-folder",
     QX_WITH_SKIP(u"Do you really want to remove folder $0, all the contained files and folders will be lost"), 0, 1,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {QX_QUESTION_REMOVE_FILE, nullptr, kRemoveFile, 0, 1, &VqAnswerSets::kNoYes, false, kYesNo, 0},
    {QX_QUESTION_REMOVE_FILE + 1, u"fm-rm-file",
     QX_WITH_SKIP(u"Do you really want to remove file $0, its content will be lost"), 0, 1,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {QX_QUESTION_REMOVE_PROTECTED_FILE, nullptr, kRemoveProtectedFile, 0, 1, &VqAnswerSets::kNoYes, false, kYesNo,
     0},
    {QX_QUESTION_REMOVE_PROTECTED_FILE + 1, u"fm-rm-ro-file",
     QX_WITH_SKIP(u"Do you really want to remove file $0 which is write protected, its content will be lost"), 0, 1,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    // The folder comparison's write actions.
    {QX_QUESTION_STOP_ON_ERROR, u"fm-stop-on-error",
     u"The error $1 happened during the treatment of item $0.\nDo you want to retry, skip the item or cancel?", 0, 2,
     &VqAnswerSets::kSkipRetryCancel, true, kYesNo, 0},
    {QX_QUESTION_STOP_ON_UNRESOLVED, u"fm-stop-on-unresolved",
     u"The item $0 is not yet resolved.\nDo you want to stop or skip it?", 0, 1, &VqAnswerSets::kSkipStop, true,
     kYesNo, 0},
    {25, u"fm-mkdir", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {26, u"fm-mkfile", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {27, u"fm-overwrite-older", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {28, u"fm-overwrite-newer", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {29, u"fm-overwrite-same-date", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {30, u"fm-overwrite-no-date", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {31, u"fm-plain-text-recog", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {32, u"fm-content-comparison", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {33, u"fm-metadata-comparison", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {34, u"fm-handle-masked", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
    {QX_QUESTION_ACCESS_RIGHTS_DEEP, nullptr,
     u"You are changing the access rights for the folder $0.\nDo you also want to the set the access rights for "
     u"contained items?",
     0, 1, &VqAnswerSets::kNoYesCancel, true, kYesNo, 0},
    {QX_QUESTION_CHANGE_RESOLVED, nullptr,
     u"Some items were already resolved.\nDo you want to change their resolution action? or do you want to skip "
     u"them?",
     0, 0, &VqAnswerSets::kSkipYesCancel, false, kYesNo, 0},
    {QX_QUESTION_CHANGE_WRITTEN, nullptr,
     u"Some items were already written. Resetting their resolution action may produce unexpected results.\nDo you "
     u"want to change their resolution action? or do you want to skip them?",
     0, 0, &VqAnswerSets::kSkipYesCancel, false, kYesNo, 0},
    {QX_QUESTION_RENAME, u"fm-rename", u"Do you want to rename item at path $0 with name $1?", 1, 2,
     &VqAnswerSets::kSkipYesCancel, true, kYesNo, 0},
};

#undef QX_WITH_SKIP

// The row count is computed from the array, so a new row needs no second edit.
SVqQuestionTable g_document_questions{sizeof kDocumentQuestions / sizeof kDocumentQuestions[0],
                                      kDocumentQuestions, nullptr};

// Its constructor registers the questions during static initialization. It is defined below the
// table because objects of one source file are initialized in the order of their definitions.
struct DocumentQuestionsRegistrar {
  DocumentQuestionsRegistrar() { qx_register_document_questions(); }
} g_document_questions_registrar;

}  // namespace

void qx_register_document_questions() {
  // The flag makes repeated calls harmless: the registrar and an explicit caller may both come
  // here, and the table is still added once.
  static bool registered = false;
  if (registered) return;
  registered = true;
  vq_add_question_table(g_document_questions);
}

// Clears the error description kept for this thread before the result is built, so that a bare
// code is not paired with the text of an earlier failure.
QelSavedError qx_code_result(int32_t code) {
  QelError::clear_thread_description();
  return QelSavedError(QelError(code));
}

// --- Event dispatch -------------------------------------------------------------------------

void IQxObjectEvents::on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) {
  // This is the end of the dispatch chain: kinds that neither the derived handlers nor this switch
  // know are dropped silently.
  switch (qx_document_event(event)) {
    case QxDocumentEvent::destroyed:
      on_object_destroyed(watched);
      break;
    case QxDocumentEvent::object:
      // An event of this kind that is not a QxValueEvent carries no value to pass on and is
      // ignored.
      if (const auto* object_event = dynamic_cast<const QxValueEvent*>(&event))
        on_object_event(watched, object_event->value());
      break;
    default:
      break;
  }
}

// Handles the one kind it adds and leaves the rest to IQxBvDocumentEvents, which in turn passes
// what it does not know to IQxObjectEvents.
void IQxBaseDocumentEvents::on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) {
  if (qx_document_event(event) != QxDocumentEvent::identification_changed) {
    IQxBvDocumentEvents::on_watched_event(watched, event);
    return;
  }
  // The static_cast is unchecked, so these handlers may only watch objects that are QxDocuments.
  // The dynamic_cast then yields null for a document that is not a QxBvDocument, and handlers must
  // expect that.
  on_identification_changed(watched ? dynamic_cast<QxBvDocument*>(static_cast<QxDocument*>(watched)) : nullptr);
}

void IQxBvDocumentEvents::on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) {
  QxBvDocument* document = watched ? dynamic_cast<QxBvDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
  switch (qx_document_event(event)) {
    case QxDocumentEvent::saved: {
      const auto* saved = dynamic_cast<const QxValueEvent*>(&event);
      // A saved event of another class than QxValueEvent is still reported, with the value 0.
      on_document_saved(document, saved ? saved->value() : 0);
      return;
    }
    case QxDocumentEvent::being_closed:
      on_document_being_closed(document);
      return;
    // Both the start and the end of a reload reach the same handler, which has to look at the
    // event to tell them apart.
    case QxDocumentEvent::reload_begins:
    case QxDocumentEvent::reloaded:
      on_document_reloaded(document, event);
      return;
    case QxDocumentEvent::snapshots:
      on_document_snapshots(document, event);
      return;
    case QxDocumentEvent::unrelated_data:
      on_document_unrelated_data(document, event);
      return;
    default:
      IQxObjectEvents::on_watched_event(watched, event);
  }
}

// --- The base document ------------------------------------------------------------------------

QxBvDocument::QxBvDocument(QxApp* context) : m_context(context) {}

// The watches were registered with the queue, so their handles are let go before the document
// gives up its reference to it.
QxBvDocument::~QxBvDocument() {
  m_item_watches.remove_all();
  m_watch_queue.reset();
}

void QxBvDocument::update(QxApp* context, uint32_t context_word) {
  m_context = context;
  m_context_word = context_word;
}

// A document may have no type yet; this question and the next one then answer false.
bool QxBvDocument::has_viewer() const {
  const QxBivaneDocumentType* type = get_document_type();
  return type && type->has_viewer();
}

bool QxBvDocument::works_on_folders() const {
  const QxBivaneDocumentType* type = get_document_type();
  return type && type->works_on_folders();
}

// An OK result means that closing may go on, whether nothing was modified, the user declined to
// save, or the save succeeded. With query_only the question is still asked and a positive answer
// still saves; the flag changes which modification test is used here, and close() then sends no
// event.
QelSavedError QxBvDocument::query_close(SVqUserSettings* settings, VqUserInterface* ui, bool query_only) {
  if (m_context && m_context->is_locked_ui() && is_read_only_kind() && is_single_source())
    return QelSavedError(QelError(QEL_OK));
  const bool modified = query_only ? is_content_modified() : is_modified();
  if (!modified) return QelSavedError(QelError(QEL_OK));

  // A caller without settings gets temporary ones, so an answer remembered in them lasts no longer
  // than this call.
  SVqUserSettings temporary;
  SVqUserSettings& used = settings ? *settings : temporary;
  QelDescStr name;
  get_default_name(name, is_single_source(), get_save_format());
  int32_t answer = VQ_ANSWER_NONE;
  const QelSavedError asked = used.validate_yesno_question(ui, QX_QUESTION_MODIFIED_ON_CLOSE, answer, &name, 1,
                                                           SVqUserSettings::kRememberAsQuestion);
  // An error from the question is returned and stops the closing. Of the answers that arrive
  // without an error, only the positive one saves; any other lets the document close with its
  // changes unsaved.
  if (qel_is_error(asked.code())) return asked;
  if (answer != VQ_ANSWER_POSITIVE) return QelSavedError(QelError(QEL_OK));
  return report_load_save_error(QX_DIRECTION_OUTPUT, 2, get_save_format(), &used, ui, nullptr);
}

QelSavedError QxBvDocument::close(SVqUserSettings* settings, VqUserInterface* ui, bool query_only) {
  QelSavedError result = query_close(settings, ui, query_only);
  // Delivery to the parent comes before the event, so watchers hear of the closing after it was
  // tried. Its result is dropped on purpose: the base version answers QEL_ERR_NOT_SUPPORTED, which
  // must not turn a good close into a failure.
  if (!qel_is_error(result.code()) && !query_only) {
    (void)deliver_to_parent(nullptr);
    notify_watchers(QxBvDocumentBeingClosedEvent());
  }
  return result;
}

QelSavedError QxBvDocument::deliver_to_parent(VqUserInterface* /*ui*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelSavedError QxBvDocument::after_action(int32_t action, int32_t format, SVqUserSettings* settings,
                                         VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                         void* extra) {
  // When the simulate question has a remembered yes, no follow-up action is run and the call still
  // succeeds.
  if (settings && settings->get_remembered_answer(QX_QUESTION_SIMULATE) == VQ_ANSWER_POSITIVE)
    return QelSavedError(QelError(QEL_OK));
  if (action == 1) {
    IQxMainFrame* frame = ui ? ui->get_frame() : nullptr;
    // Without a user interface or a frame there is nowhere to show the document; this counts as
    // success, so runs without a window do not fail here.
    if (!frame) return QelSavedError(QelError(QEL_OK));
    int32_t page = -6;
    return QelSavedError(frame->show_document(this, 1, page, nullptr));
  }
  // Writes the document in the result format, whatever format was passed in.
  if (action == 2) return realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, settings, ui, nullptr);
  if (action >= 3 && action <= 12) {
    // Actions 3 to 12 belong to the export options, if their class also implements
    // IQxExportActionRunner. Null options make the cast null too, so both cases end in
    // QEL_ERR_INCONSISTENT. Numbers outside the handled ones, such as 0 or 13, fall through to
    // success without effect.
    auto* runner = dynamic_cast<IQxExportActionRunner*>(export_options);
    if (!runner) return qx_code_result(QEL_ERR_INCONSISTENT);
    return QelSavedError(runner->run_action(action, format, this, settings, ui, extra));
  }
  return QelSavedError(QelError(QEL_OK));
}

QelSavedError QxBvDocument::import_patch(int32_t /*format*/, QxDocumentImportExportData* /*data*/,
                                         QxBivaneDocumentExportOptions* /*import_options*/,
                                         SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/,
                                         QxDocumentImportExportState* /*extra*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelSavedError QxBvDocument::write_text_report(QelByteStream* /*stream*/, SSourceDescription* /*target*/,
                                              VqUserInterface* /*ui*/, QxBivaneDocumentExportOptions* /*export_options*/,
                                              bool& written) {
  // The OK code alone does not mean that a report exists; callers have to look at this flag, which
  // the base version leaves false.
  written = false;
  return QelSavedError(QelError(QEL_OK));
}

bool QxBvDocument::is_url_handled(IQxDCVFSUrl* /*url*/, void* /*object*/) { return false; }

bool QxBvDocument::check_loaded(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/, QelSavedError& error) {
  // The filter accepts codes from QEL_ERR_FIRST up. If a source result is collected, that result
  // decides the answer; otherwise the base class reports QEL_ERR_BAD_STATE. A document that can
  // tell when it is loaded therefore needs its own version.
  if (collect_source_error(error, [](int32_t code) { return code >= QEL_ERR_FIRST; }))
    return !qel_is_error(error.code());
  error = QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"Document not yet loaded completely")));
  return false;
}

QelSavedError QxBvDocument::import_data(void* /*data*/, SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

// Succeeds without changing anything, as does ensure_loaded() below; an OK from the base versions
// is no proof that a state was switched or data was read.
QelSavedError QxBvDocument::set_read_only(bool /*read_only*/, VqUserInterface* /*ui*/) {
  return QelSavedError(QelError(QEL_OK));
}

QelSavedError QxBvDocument::ensure_loaded(int32_t /*format*/, VqUserInterface* /*ui*/) {
  return QelSavedError(QelError(QEL_OK));
}

bool QxBvDocument::is_merge_complete(SVqUserSettings* /*settings*/, VqUserInterface* /*ui*/) { return true; }

QelSavedError QxBvDocument::get_export_options(int32_t /*direction*/, int32_t /*format*/,
                                               QxBivaneDocumentExportOptions*& options, bool /*create*/) {
  // The pointer is cleared even though the call is refused, so the caller does not go on with a
  // value from before the call.
  options = nullptr;
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelSavedError QxBvDocument::find_export_options(int32_t /*direction*/, int32_t /*format*/,
                                                QxBivaneDocumentExportOptions*& options) {
  options = nullptr;
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelSavedError QxBvDocument::reload_sources(bool /*check*/, VqUserInterface* /*ui*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

// Adds no URLs, so refresh_item_watches() ends with an empty table for a document that does not
// list its own.
void QxBvDocument::collect_watched_urls(CQELList<QxUrlPtr>& /*urls*/) {}

QelSavedError QxBvDocument::report_load_save_error(int32_t direction, int32_t mode, int32_t format,
                                                   SVqUserSettings* settings, VqUserInterface* ui,
                                                   QxBivaneDocumentExportOptions* export_options) {
  // The result of realize() is returned unchanged even after it was shown, so a caller that shows
  // errors itself would show this one twice. A cancelled operation brings up no message, and
  // without a user interface the error is only returned.
  QelSavedError result = realize(direction, mode, format, settings, ui, export_options);
  if (qel_is_error(result.code()) && result.code() != QEL_ERR_CANCELED && ui) {
    const QelDescStr pattern =
        direction == QX_DIRECTION_OUTPUT
            ? qel_translate(u"Could not save the document because of the following error:\n%s")
            : qel_translate(u"Could not load/import the document because of the following error:\n%s");
    // The "%s" is replaced as plain text and not by a formatting function, so percent signs inside
    // the error's own message do no harm.
    QelDescStr message = pattern.to_wide();
    (void)message.replace(QEL_STR(u"%s"), result.get_message());
    (void)ui->show_message(message, qel_translate(u"Error"), wxOK | wxICON_ERROR);
  }
  return result;
}

void QxBvDocument::show_error(const QelSavedError& error, VqUserInterface* ui) {
  if (!qel_is_error(error.code()) || error.code() == QEL_ERR_CANCELED) return;
  // Updates stay suspended while the error is reported and are resumed afterwards. An early return
  // added between the two calls would leave them suspended.
  if (ui) ui->suspend_updates(true);
  if (m_context) m_context->report_error(error, true, QelDescStr());
  if (ui) ui->suspend_updates(false);
}

void QxBvDocument::refresh_item_watches() {
  CQELList<QxUrlPtr> urls;
  collect_watched_urls(urls);
  // A new queue starts with no reference: the holder takes the first.
  if (!m_watch_queue) m_watch_queue = QelRefPtr<IQxDCFileSystem::MetadataEventQueue>(new IQxDCFileSystem::MetadataEventQueue);
  // The new table is filled beside the old one, so that handles still needed can be taken over
  // before the old table goes away.
  WatchTable fresh(kWatchBuckets);
  for (const QxUrlPtr& url : urls) {
    if (!url) continue;
    bool existed = false;
    QelRefPtr<IQxDCFileSystem::KeepAlive>* slot = fresh.find_or_insert(url, &existed);
    // A URL listed twice is watched once; the first occurrence has already filled the slot.
    if (existed) continue;
    // An item watched before keeps its handle, so its watch goes on without a gap and the file
    // system is not asked again.
    if (auto* held = m_item_watches.find_value(url)) {
      *slot = *held;
      continue;
    }
    QelSmartPtr<IQxDCFileSystem> file_system;
    url->get_file_system(file_system);
    // The slot stays in the table with an empty handle, and the next refresh carries it over as it
    // is. A watch that fails below is removed instead, so it is tried again at the next refresh.
    if (!file_system) continue;
    QelRefPtr<IQxDCFileSystem::KeepAlive> handle;
    const QelError watched = file_system->watch_item(url.get(), m_watch_queue.get(), false, handle, 0);
    if (qel_is_error(watched.code()) || !handle)
      (void)fresh.remove(url);
    else
      *slot = handle;
  }
  // After the swap the local table holds the old handles and releases them when the function ends.
  // Watches of URLs no longer listed lose this reference, while those carried over are still held
  // by the new table.
  m_item_watches.swap(fresh);
}

// Null stands both for an unknown URL and for an entry without a handle. The caller does not own
// the result: the table holds the reference, and a later refresh may drop it.
IQxDCFileSystem::KeepAlive* QxBvDocument::watch_handle(IQxDCVFSUrl* url) const {
  auto* held = m_item_watches.find_value(QxUrlPtr(url));
  return held ? held->get() : nullptr;
}

void QxBvDocument::close_and_release() {
  // The hold is taken before the watchers are released, because a watcher that lets go may give up
  // a reference to this document while the call is still running.
  hold_while_destroyed();
  release_watchers();
}
