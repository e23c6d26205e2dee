#pragma once
// Write targets that the documents make for themselves.
#include "foundation/core/qel_error.h"
#include "vfs/vfs_object_model.h"

// A new, empty file of the memory file system (a fresh name under
// "memory://"), opened once for writing and truncated, its URL in out. A
// "memory://" text that the memory file system does not take (it is not
// registered) gives QEL_ERR_NOT_SUPPORTED, never a file elsewhere; a
// failure of the file system is returned. out is left empty on failure.
[[nodiscard]] QelSavedError create_memory_file(QxUrlPtr& out);

// --- Preparing write targets ----------------------------------------------------------
//
// Before a document or a folder merge writes, every target is made ready:
// its missing parent folders are created, a write-protected target is
// unprotected (or checked out of source control), and an item in the way
// (a file where a folder goes, a folder where a file goes, anything where
// a deletion goes) is removed. Each step asks a remembered question (the
// first of its pair, or with skip_allowed the second, which has a skip
// button), may be forbidden by the write policy and, when simulating, is
// only logged (level 5) with every question taken as answered yes.
//
// A policy may be null everywhere. Settings may be null (a temporary store
// over the process-wide questions then serves); a null user interface asks
// nobody (each question's default answer) and logs nothing.

struct SQxFoldersWritePolicy;
class SSourceDescription;
struct SVqUserSettings;
class QelContinuation;

// Prepares each target of the list in order. skipped tells the caller that
// it must write nothing in this call: a step the policy forbids, a
// question declined while skipping is allowed, a target whose metadata
// cannot be read while skipping is allowed, or a confirmed removal of the
// item in the way (a simulated one leaves it clear). A declined question
// without skipping gives QEL_ERR_CANCELED. overwrite_question asks question
// 13 (14) before an existing target is overwritten.
[[nodiscard]] QelSavedError prepare_write_targets(const CQELList<SSourceDescription*>& targets, bool source_is_folder,
                                                  bool source_is_deletion, bool skip_allowed, bool& skipped,
                                                  SVqUserSettings* settings, VqUserInterface* ui,
                                                  bool overwrite_question, bool simulate,
                                                  SQxFoldersWritePolicy* policy);

// Creates the missing folders on the path of the URL (without the URL
// itself when parents_only), from the top down. With a policy that knows
// the parent folder: success when it exists or was created, unless it is
// locked (QEL_ERR_ACCESS_DENIED "Folder $0 is locked"); QEL_ERR_NOT_FOUND
// "Folder $0 was not created" when its creation failed or was declined,
// without asking the file system. No existing item on the whole path:
// QEL_ERR_NO_VOLUME.
[[nodiscard]] QelSavedError ensure_path_to_url_exists(IQxDCVFSUrl* url, VqUserInterface* ui, bool parents_only,
                                                      bool simulate, SQxFoldersWritePolicy* policy);

// Creates one folder (option word 16, value 0) and waits for the file
// system to finish; the user interface's breaker ends the wait with
// QEL_ERR_CANCELED. A folder the policy does not allow: QEL_ERR_DECLINED.
[[nodiscard]] QelSavedError make_folder(IQxDCVFSUrl* url, VqUserInterface* ui, bool simulate,
                                        SQxFoldersWritePolicy* policy);

// One step of the folder creation. With an empty holder the creation
// starts (the policy records the folder and counts it, "Creating folder
// %s" is logged); while the file system still works the holder keeps a
// continuation, which the caller waits for and then calls again with; the
// call that takes the pending result empties the holder. A failure marks
// the folder failed in the policy.
[[nodiscard]] QelSavedError make_folder_async(QelSmartPtr<QelContinuation>& holder, IQxDCVFSUrl* url,
                                              VqUserInterface* ui, uint32_t option_word, uint32_t option_value,
                                              bool simulate, SQxFoldersWritePolicy* policy);
