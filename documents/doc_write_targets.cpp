/*
 * Gets write targets ready, and creates files in the memory file system. prepare_write_targets
 * takes the targets in order and ends early at an error or at a target it may not touch. A target
 * that does not exist goes to ensure_path_to_url_exists, which creates the missing folders from
 * the top down through make_folder; an existing one is judged by its metadata, then unlocked,
 * removed or left as it is. The optional policy travels along the whole path: it counts steps, can
 * decline them and remembers folder states. A simulation asks no questions and changes no files,
 * but still counts and records states.
 */
#include "documents/doc_write_targets.h"

#include <new>
#include <vector>

#include <wx/datetime.h>

#include "documents/doc_document.h"
#include "documents/doc_write_policy.h"
#include "foundation/concurrency/qel_continuation.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "vfs/vfs_user_settings.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_folder_listing.h"
#include "vfs/vfs_registry.h"

// On success out holds the URL of the new file. A returned failure leaves it empty: the early
// returns come before it is filled, and both handlers clear it in case a step threw after that.
QelSavedError create_memory_file(QxUrlPtr& out) {
  out = QxUrlPtr();
  try {
    VqNoUserInterface ui;
    QxUrlPtr url;
    create_url_from_string(url, QelDescStr("memory://", -1, QelEncoding::us_ascii), SQxUrlCreation());
    // Only the memory file system: without it the text would be a local
    // path, and a file named so would be made on the disk.
    const auto* memory = dynamic_cast<const QxSpecialFsUrl*>(url.get());
    if (!memory || memory->kind() != QxSpecialKind::kMemory)
      return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no memory file system")));
    QelSmartPtr<IQxDCFileSystem> file_system;
    url->get_file_system(file_system);
    if (!file_system) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no memory file system")));
    QelSmartPtr<IQxDCFileSystemItem> item =
        file_system->create_file(url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways, 0, &ui, nullptr, nullptr);
    if (!item) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"the memory file was not created")));
    item->get_url(out);
    if (!out) out = url;
    return QelSavedError(QelError(QEL_OK));
  } catch (const QelError& error) {
    out = QxUrlPtr();
    return QelSavedError(error);
  } catch (const std::bad_alloc&) {
    out = QxUrlPtr();
    return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  }
}

// --- Preparing write targets ----------------------------------------------------------

namespace {

using Policy = SQxFoldersWritePolicy;
using Meta = SQxFileMetaData;

// A null URL gives an empty text, so callers can build messages without a check of their own.
QelDescStr display_of(IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text;
}

// Logs the translated format with its texts at the information level.
void log_info(VqUserInterface* ui, const char16_t* format, const QelDescStr& a) {
  if (!ui) return;
  // The format is translated before it is filled, so a translation must keep the same placeholders
  // as the source text.
  ui->log_text(QEL_LOG_INFO, wxString::Format(qel_translate(format).to_wx_string(), a.to_wx_string()), wxString(),
               wxDateTime::UNow());
}

// The form for two texts: they fill the placeholders in the order a, b, so a translation cannot
// swap its two %s without swapping the meaning.
void log_info(VqUserInterface* ui, const char16_t* format, const QelDescStr& a, const QelDescStr& b) {
  if (!ui) return;
  ui->log_text(QEL_LOG_INFO,
               wxString::Format(qel_translate(format).to_wx_string(), a.to_wx_string(), b.to_wx_string()),
               wxString(), wxDateTime::UNow());
}

// One error for two cases: a refused question where skipping is not allowed, and a stopped wait in
// make_folder.
QelSavedError canceled() {
  return QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user")));
}

// What a target needs before it is written.
enum class Step { kReady, kUnprotect, kRemove, kOverwrite };

// Whether the folder holds anything that is not marked deleted.
QelError folder_has_contents(IQxDCFileSystemItem& item, VqUserInterface* ui, bool& out) {
  // Set first, so an item without a folder interface and a failed listing both leave the answer at
  // false; the failure is told by the returned error.
  out = false;
  IQxDCFolder* folder = item.get_folder();
  if (!folder) return QelError(QEL_OK);
  QelSmartPtr<IQxDCFolderContents> contents;
  const QelError listed = qx_list_folder(*folder, QelDateTime::now(), ui, contents);
  if (qel_is_error(listed.code())) return listed;
  const uint32_t count = contents ? contents->count() : 0;
  for (uint32_t i = 0; i < count && !out; ++i) {
    Meta entry;
    if (!contents->get(entry, i)) break;
    // An entry without the deleted field counts as contents; only one that carries the field with
    // a true value is passed over. Two entries both marked deleted give false, and a third
    // unmarked one gives true and ends the loop.
    out = !((entry.mask & Meta::kDeleted) && entry.deleted);
  }
  return QelError(QEL_OK);
}

// Adds the writable right, asking the retry question (15, 16 when skipping)
// after each failure; a no leaves the target protected and is no error.
QelSavedError unprotect(IQxDCFileSystemItem& item, const QelDescStr& display, bool skip_allowed,
                        SVqUserSettings& settings, VqUserInterface* ui) {
  const int32_t question = QX_QUESTION_RETRY_UNPROTECT + (skip_allowed ? 1 : 0);
  for (;;) {
    const QelSavedError changed =
        QelSavedError(item.set_attributes(QxFileAttr::kFileAttrReadWrite, QxFileAttr::kFileAttrReadWrite, ui));
    if (!qel_is_error(changed.code())) return QelSavedError(QelError(QEL_OK));
    const QelDescStr arguments[3] = {display, changed.get_message(), QelError::get_code_message(changed.code())};
    // Starts as no, so a question that leaves the answer untouched ends the loop instead of trying
    // again without end.
    int32_t answer = VQ_ANSWER_NEGATIVE;
    const QelSavedError asked =
        settings.validate_yesno_question(ui, question, answer, arguments, 3, SVqUserSettings::kRememberAsQuestion);
    if (qel_is_error(asked.code())) return asked;
    if (answer != VQ_ANSWER_POSITIVE) return QelSavedError(QelError(QEL_OK));
  }
}

// A write-protected file under source control: true with the check-out
// done (or, when simulating, taken as done); false when the file is not
// under source control or the user chose not to check it out.
QelSavedError check_out(IQxDCVFSUrl* url, const QelDescStr& display, bool simulate, SVqUserSettings& settings,
                        VqUserInterface* ui, bool& done) {
  done = false;
  CQELFileName text;
  url->get_url_text(text);
  QxUrlPtr mapped;
  // No mapped URL means the file is not under source control. That is no error: done stays false
  // and prepare_target goes on to the ordinary unlocking.
  if (!translate_mapped_url_any(url, text.get_path(), mapped) || !mapped) return QelSavedError(QelError(QEL_OK));
  // Comes before the question, so a simulation neither asks nor contacts the source control.
  if (simulate) {
    done = true;
    return QelSavedError(QelError(QEL_OK));
  }
  int32_t answer = VQ_ANSWER_NEGATIVE;
  const QelSavedError asked = settings.validate_yesno_question(ui, VQ_QUESTION_CHECKOUT, answer, &display, 1,
                                                               SVqUserSettings::kRememberAsQuestion);
  if (qel_is_error(asked.code())) return asked;
  if (answer != VQ_ANSWER_POSITIVE) return QelSavedError(QelError(QEL_OK));
  QelSmartPtr<IQxDCFileSystem> file_system;
  mapped->get_file_system(file_system);
  if (!file_system)
    return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind")));
  const QelSavedError checked = QelSavedError(file_system->scc_do_and_wait(mapped.get(), 0, QelDescStr(), ui, nullptr));
  if (qel_is_error(checked.code())) return checked;
  done = true;
  return QelSavedError(QelError(QEL_OK));
}

// One target; stop tells that the remaining targets are not prepared.
QelSavedError prepare_target(IQxDCVFSUrl* url, bool source_is_folder, bool source_is_deletion, bool skip_allowed,
                             bool& skipped, bool& stop, SVqUserSettings& settings, VqUserInterface* ui,
                             bool overwrite_question, bool simulate, Policy* policy) {
  // Nothing there yet means nothing to unlock or remove: only the parent folders are needed, hence
  // parents_only is true. The target itself is left for the writer to create.
  QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
  if (!item) return ensure_path_to_url_exists(url, ui, true, simulate, policy);

  const QelDescStr display = display_of(url);
  Meta meta;
  QelSavedError read{QelError(QEL_OK)};
  // Metadata can fail by an exception or by an error field in the record. Both end up in read, so
  // the unreadable case is handled in one place below.
  try {
    // The deleted flag is asked with the rest: a file system that answers
    // only the fields asked would otherwise never tell it.
    item->get_metadata(meta, Meta::kAccessRights | Meta::kIsFolder | Meta::kDeleted, true, ui);
    if ((meta.mask & Meta::kError) && qel_is_error(meta.error.code())) read = meta.error;
  } catch (const QelError& error) {
    read = QelSavedError(error);
  }
  if (qel_is_error(read.code())) {
    if (policy) policy->count(Policy::kUnreadableTarget);
    // Without skipping the read error goes to the caller. With it the call returns OK, and skipped
    // is the only sign that the target was not prepared.
    if (!skip_allowed) return read;
    skipped = true;
    stop = true;
    return QelSavedError(QelError(QEL_OK));
  }
  // Without this field an item that is there and one that is only a deletion record look the same,
  // and the steps below differ for the two.
  if (!(meta.mask & Meta::kDeleted))
    return QelSavedError(
        QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"metadata of item $0 are wrong, 'has_deletion' flag not set"), display));

  // A deleted item needs no removal, unlocking or overwrite question, so each condition below
  // excludes it and the step stays kReady.
  const bool deleted = meta.deleted;
  const bool target_is_folder = (meta.mask & Meta::kIsFolder) && meta.is_folder;
  // Protection is assumed only when the access rights were reported and lack the writable right;
  // unreported rights count as writable.
  const bool write_protected = !deleted && (meta.mask & Meta::kAccessRights) &&
                               !(meta.access_rights & QxFileAttr::kFileAttrReadWrite);
  // The target has to go when the source is a deletion or when the kinds differ. A file to be
  // written over a folder gives false != true, so the folder is removed; a folder over a folder
  // gives true != true, so it stays.
  const bool must_delete = !deleted && (source_is_deletion || source_is_folder != target_is_folder);

  // The order of the cases matters: removal comes before unlocking and unlocking before
  // overwriting. A protected file that must be deleted therefore gets one question about removing
  // a protected file, not an unlock question first.
  Step step = Step::kReady;
  int32_t question = 0;
  if (must_delete) {
    step = Step::kRemove;
    if (target_is_folder) {
      if (policy) policy->count(Policy::kDeleteFolder);
      // Looked up here only to choose the question, so that the user is told when the folder is
      // not empty.
      bool full = false;
      const QelSavedError listed = QelSavedError(folder_has_contents(*item, ui, full));
      if (qel_is_error(listed.code())) return listed;
      question = full ? QX_QUESTION_REMOVE_FULL_FOLDER : QX_QUESTION_REMOVE_FOLDER;
    } else {
      if (policy) {
        policy->count(Policy::kDeleteFile);
        if (write_protected) policy->count(Policy::kUnprotectFile);
      }
      question = write_protected ? QX_QUESTION_REMOVE_PROTECTED_FILE : QX_QUESTION_REMOVE_FILE;
    }
  } else if (write_protected) {
    // Source control is tried before plain unlocking, and for files only. A successful check-out
    // ends the preparation, so the unprotect step is neither counted nor held against the policy.
    if (!target_is_folder) {
      bool checked_out = false;
      const QelSavedError scc = check_out(url, display, simulate, settings, ui, checked_out);
      if (qel_is_error(scc.code())) return scc;
      if (checked_out) return QelSavedError(QelError(QEL_OK));
    }
    step = Step::kUnprotect;
    if (policy) policy->count(target_is_folder ? Policy::kUnprotectFolder : Policy::kUnprotectFile);
    question = QX_QUESTION_UNPROTECT;
  } else if (!deleted && overwrite_question) {
    step = Step::kOverwrite;
    question = QX_QUESTION_OVERWRITE;
  }
  if (step == Step::kReady) return QelSavedError(QelError(QEL_OK));

  // Overwriting is left out because this function counts and looks up no copy action; for the
  // other steps the policy decides before the user is asked. The step was counted above, so a
  // declined one is in the count as well.
  if (policy && step != Step::kOverwrite) {
    const bool unlocking = step == Step::kUnprotect;
    const int32_t action = unlocking ? (target_is_folder ? Policy::kUnprotectFolder : Policy::kUnprotectFile)
                                     : (target_is_folder ? Policy::kDeleteFolder : Policy::kDeleteFile);
    if (!policy->allows(action)) {
      log_info(ui, u"%s necessary to write to %s but disabled. Skipping item",
               qel_translate(unlocking ? u"Unlocking" : u"Deletion"), display);
      skipped = true;
      stop = true;
      return QelSavedError(QelError(QEL_OK));
    }
  }

  // The question asked when skipping is allowed is the next number, as in unprotect. This must
  // come after the step's question is chosen and before it is asked.
  if (skip_allowed) ++question;
  // A simulation goes on as if the user had agreed, so it logs the step it would take.
  int32_t answer = VQ_ANSWER_POSITIVE;
  if (!simulate) {
    // Back to no before asking: only an explicit yes may lead to an unlock or a removal.
    answer = VQ_ANSWER_NEGATIVE;
    const QelSavedError asked = settings.validate_yesno_question(ui, question, answer, &display, 1,
                                                                 SVqUserSettings::kRememberAsQuestion);
    if (qel_is_error(asked.code())) return asked;
  }
  // A no always ends the preparation of the remaining targets. It is the canceled error when
  // skipping is not allowed, otherwise OK with skipped set.
  if (answer != VQ_ANSWER_POSITIVE) {
    stop = true;
    if (!skip_allowed) return canceled();
    skipped = true;
    return QelSavedError(QelError(QEL_OK));
  }

  if (step == Step::kUnprotect) {
    log_info(ui, u"Unlocking %s", display);
    if (!simulate) return unprotect(*item, display, skip_allowed, settings, ui);
  } else if (step == Step::kRemove) {
    log_info(ui, u"Removing %s", display);
    if (!simulate) {
      // Listed again after the question, because the folder may have changed while the user was
      // deciding; remove gets the present state, not the one the question was chosen by.
      bool full = false;
      if (target_is_folder) {
        const QelSavedError listed = QelSavedError(folder_has_contents(*item, ui, full));
        if (qel_is_error(listed.code())) return listed;
      }
      const QelSavedError removed =
          QelSavedError(item->remove(full, &settings, QX_QUESTION_REMOVE_PROTECTED_FILE, ui));
      if (qel_is_error(removed.code())) return removed;
      // The target is gone: nothing is written into it in this call.
      skipped = true;
    }
  }
  // An agreed overwrite arrives here with nothing done: the answer was all that was needed, and
  // the file is not touched.
  return QelSavedError(QelError(QEL_OK));
}

}  // namespace

// Runs prepare_target on each target until one fails or stops the run. Work already done on
// earlier targets is not undone. skipped is cleared once here and from then on only set, so one
// skipped or removed target is enough to leave it true for the whole list.
QelSavedError prepare_write_targets(const CQELList<SSourceDescription*>& targets, bool source_is_folder,
                                    bool source_is_deletion, bool skip_allowed, bool& skipped,
                                    SVqUserSettings* settings, VqUserInterface* ui, bool overwrite_question,
                                    bool simulate, SQxFoldersWritePolicy* policy) {
  skipped = false;
  return qx_document_status([&]() -> QelSavedError {
    SVqUserSettings temporary;
    // One settings object serves all targets of the call. The temporary goes away at the end, so a
    // caller that wants to keep what the questions leave in it must pass its own.
    SVqUserSettings& used = settings ? *settings : temporary;
    for (SSourceDescription* target : targets) {
      if (!target || !target->url) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"Invalid parameter")));
      bool stop = false;
      const QelSavedError prepared = prepare_target(target->url.get(), source_is_folder, source_is_deletion,
                                                    skip_allowed, skipped, stop, used, ui, overwrite_question,
                                                    simulate, policy);
      if (qel_is_error(prepared.code()) || stop) return prepared;
    }
    return QelSavedError(QelError(QEL_OK));
  });
}

// Creates the folders missing on the way to the URL: its parents only, or the URL itself as a
// folder too when parents_only is false. The policy's memory of the parent is looked at first, and
// the file system is searched only when that does not settle the matter.
QelSavedError ensure_path_to_url_exists(IQxDCVFSUrl* url, VqUserInterface* ui, bool parents_only, bool simulate,
                                        SQxFoldersWritePolicy* policy) {
  return qx_document_status([&]() -> QelSavedError {
    if (!url) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"Invalid parameter")));
    if (policy) {
      QxUrlPtr parent;
      // A parent that cannot be had is no error at this point; the search below then runs without
      // the policy's help.
      if (!qel_is_error(url->get_parent(parent).code()) && parent) {
        const uint32_t state = policy->item_state(parent.get());
        // The lock is tested first, so a folder at 5 (locked, exists) is refused although it
        // exists. State 1 ends the call only for parents_only, since otherwise the URL itself may
        // still be missing; state 2 fails without another attempt.
        if (state & Policy::kStateLocked)
          return QelSavedError(QelError(QEL_ERR_ACCESS_DENIED, QEL_STR(u"Folder $0 is locked"), display_of(parent.get())));
        if ((state & Policy::kStateMask) == Policy::kStateExists && parents_only)
          return QelSavedError(QelError(QEL_OK));
        if (state & Policy::kStateFailed)
          return QelSavedError(
              QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Folder $0 was not created"), display_of(parent.get())));
      }
      QelError::clear_thread_description();
    }

    QxUrlPtr ancestor;
    const QelError found = url->find_existing_ancestor(ancestor, !parents_only);
    if (found.code() == QEL_ERR_NOT_FOUND)
      return QelSavedError(QelError(
          QEL_ERR_NO_VOLUME, QEL_STR(u"The volume for this path does not exist, cannot create directories under it")));
    if (qel_is_error(found.code())) return QelSavedError(found);
    if (!ancestor || !ancestor->bind())
      return QelSavedError(QelError(
          QEL_ERR_INCONSISTENT,
          QEL_STR(u"in QxBivaneDocument::ensure_path_to_url_exists, so called first existing element did not exist!")));

    // The missing folders, deepest first.
    std::vector<QxUrlPtr> missing;
    // The walk starts at the lowest folder that has to exist: the URL itself, or its parent when
    // only parents are wanted.
    QxUrlPtr current(url);
    if (parents_only) {
      const QelError up = url->get_parent(current);
      if (qel_is_error(up.code())) return QelSavedError(up);
    }
    // Climbs to the existing folder and collects what lies below it. For /a/b/c/file with /a
    // existing and parents_only set, missing becomes /a/b/c, /a/b.
    while (!urls_equal(current.get(), ancestor.get())) {
      missing.push_back(current);
      // Marked as failed before the first attempt; make_folder_async changes the mark when it
      // starts on the folder. If /a/b is declined, /a/b/c is never tried and keeps the mark, so a
      // later file in it is turned away at once.
      if (policy) policy->set_item_state(current.get(), Policy::kStateFailed);
      QxUrlPtr parent;
      const QelError up = current->get_parent(parent);
      if (qel_is_error(up.code())) return QelSavedError(up);
      // At the root the climb makes no more progress; without this test the loop would not end
      // when the ancestor is not on the path.
      if (!parent || urls_equal(parent.get(), current.get()))
        return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"the existing folder is not on the path of $0"),
                                      display_of(url)));
      current = parent;
    }
    // Runs backwards so that a parent exists before its child is created: with two entries the
    // indexes are 1, then 0. An empty list creates nothing, and the first error ends the run.
    for (size_t i = missing.size(); i-- > 0;) {
      const QelSavedError made = make_folder(missing[i].get(), ui, simulate, policy);
      if (qel_is_error(made.code())) return made;
    }
    return QelSavedError(QelError(QEL_OK));
  });
}

// Starts a folder creation or, when holder is set, collects the result of one already started. The
// caller begins with an empty holder; if it is set after an OK result, the creation is pending,
// and the caller waits on it and calls again with the same holder.
QelSavedError make_folder_async(QelSmartPtr<QelContinuation>& holder, IQxDCVFSUrl* url, VqUserInterface* ui,
                                uint32_t option_word, uint32_t option_value, bool simulate,
                                SQxFoldersWritePolicy* policy) {
  try {
    if (!url) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"Invalid parameter")));
    if (holder) {
      // The creation was pending: its result.
      const int32_t code = holder->collect_results();
      // Released before the error is thrown, so a caller never sees a finished creation as still
      // pending.
      holder = nullptr;
      if (qel_is_error(code)) throw QelError(code);
      return QelSavedError(QelError(QEL_OK));
    }
    bool declined = false;
    if (policy) {
      // Every folder creation met counts once, here, whatever becomes of
      // it: created, declined, simulated, failed at once or while pending.
      // A failure is not a second creation, so the error path below does
      // not count again, and a resumed call has returned above.
      policy->count(Policy::kCreateFolder);
      declined = !policy->allows(Policy::kCreateFolder);
      // Recorded before the folder is really there; the handlers below change it to failed if the
      // creation goes wrong. In a simulation the mark stays, so a second file in the same new
      // folder finds its parent at state 1 and does not count the creation again.
      policy->set_item_state(url, declined ? Policy::kStateFailed : Policy::kStateExists);
    }
    if (declined) return qx_code_result(QEL_ERR_DECLINED);
    log_info(ui, u"Creating folder %s", display_of(url));
    if (simulate) return QelSavedError(QelError(QEL_OK));

    QelSmartPtr<IQxDCFileSystem> file_system;
    url->get_file_system(file_system);
    if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));
    QelSmartPtr<QelRunnable> runnable;
    file_system->create_folder(url, option_word, option_value, ui, runnable);
    // Without a runnable there is nothing to wait for. One that has already ended is settled here,
    // and only a running one is handed to the caller through holder.
    if (runnable) {
      if (!runnable->is_ended()) {
        QelSmartPtr<QelContinuation> continuation(new QelContinuation);
        bool first_time = false;
        (void)continuation->enter_stage(0, first_time);
        continuation->add_job(runnable);
        holder = continuation;
        return QelSavedError(QelError(QEL_OK));
      }
      const QelSavedError ended = runnable->get_result();
      // Thrown rather than returned, so that the handler below also marks the folder as failed.
      if (qel_is_error(ended.code())) ended.rethrow();
    }
    return QelSavedError(QelError(QEL_OK));
  } catch (const QelError& error) {
    // Counted when the creation began (above).
    if (policy) policy->set_item_state(url, Policy::kStateFailed);
    return QelSavedError(error);
  } catch (const std::bad_alloc&) {
    if (policy) policy->set_item_state(url, Policy::kStateFailed);
    return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  }
}

// The waiting form of make_folder_async: it returns when the creation has ended, failed or been
// stopped.
QelSavedError make_folder(IQxDCVFSUrl* url, VqUserInterface* ui, bool simulate, SQxFoldersWritePolicy* policy) {
  QelSmartPtr<QelContinuation> holder;
  QelSavedError result = make_folder_async(holder, url, ui, QxOpenMode::kCreateNew, 0, simulate, policy);
  // An error or an empty holder ends the loop. Each further call only collects the result, so the
  // creation is not counted or logged twice.
  while (!qel_is_error(result.code()) && holder) {
    int32_t waited = 0;
    if (!QelContinuation::wait(holder.get(), ui, waited)) {
      if (qel_is_error(waited)) {
        // The breaker stopped the wait: the folder stays unknown.
        if (policy) policy->set_item_state(url, Policy::kStateFailed);
        // Replaces the OK that the starting call returned, which would otherwise pass for a
        // created folder.
        result = canceled();
      }
      break;
    }
    result = make_folder_async(holder, url, ui, QxOpenMode::kCreateNew, 0, simulate, policy);
  }
  holder = nullptr;
  return result;
}
