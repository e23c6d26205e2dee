#pragma once
// A unified patch applied to a folder tree: each file section of the patch
// patches the file it names under the document's source folder and writes
// the result (or removes the file) under its target folder.
//
// QxBivaneFoldersDocument::import_patch maps the sections onto the two
// folders, refuses a name that would lead out of either folder, runs one
// PatchApplicationTask per section in patch order on the calling thread,
// then marks the items patched and hands on the rejections no file took.
// Each task opens an edit of its file ("texts", kind 2) whose output is the
// target, lets that document apply its section, and writes the result, or
// removes the target when the section deletes the file.
#include <cstdint>

#include "documents/doc_patch_import.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"
#include "vfs/vfs_object_model.h"

class QxBivaneDocument;
class QxBivaneFoldersDocument;
class SSourceDescription;
class VqUserInterface;
struct SVqUserSettings;

namespace folder_patch {

// A name GNU diff or git wrote in C quotes ("b c.txt", "\303\251.txt")
// as the file name it stands for; any other name as it is, and so a quoted
// one whose escapes are no C escapes.
QelDescStr unquote_name(const QelDescStr& name);

// The URL of a section's file under the base folder: the name unquoted and
// stripped (qx_strip_patch_steps, nothing remaining of a name with too few
// steps), then joined to the base through its file system. Refused
// with QEL_ERR_INVALID_PARAMETER: a stripped name that is empty or gives
// the base itself ("number of steps ($1) to remove too large for '$0', name
// totally removed", $0 the name, $1 the steps), and one that is absolute,
// climbs out of the base with "..", or, on the local file system, reaches
// outside the base's real folder through a symbolic link ("patch item path
// '$0' not strictly under base target directory"). Any other failure of the
// file system is its own code. url is empty unless 0 is answered.
[[nodiscard]] QelSavedError map_item_url(IQxDCVFSUrl* base, const QelDescStr& name, int32_t steps, QxUrlPtr& url);

}  // namespace folder_patch

// One file section applied: the section's source file patched through a
// text document and its result written to the target (or the target
// removed). Runs on the calling thread; its outcome stays in error().
class PatchApplicationTask : public QelSingleCounted<QelWatchedRunnable> {
 public:
  using Options = QxBivaneDocumentUnixPatchImportOptions;

  // The document, options, patch and settings outlive the task; the task
  // takes a reference to the patch and to both URLs.
  PatchApplicationTask(QxBivaneFoldersDocument* document, VqUserInterface* ui, SVqUserSettings* settings,
                       int32_t format, Options* options, Options::PatchData* patch, const SQxPatchTarget& source,
                       const SQxPatchTarget& target);
  ~PatchApplicationTask() override;

  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  QelError get_result() override { return QelError(m_error); }

  const QelSavedError& error() const { return m_error; }
  const Options::PatchState& state() const { return *m_state; }

 private:
  QelSavedError apply();
  // The patched text written to the target (nothing when simulating).
  QelSavedError write_result(QxBivaneDocument& edit, const SSourceDescription& target, bool simulate);
  // The target removed (nothing when it is missing already).
  QelSavedError remove_target(bool simulate);
  // The folders above a removed local target that it left empty, removed
  // up to the target folder.
  void remove_emptied_folders();

  QelSavedError m_error;
  QxBivaneFoldersDocument* m_document;
  int32_t m_format;
  Options* m_options;
  // The folder document's roles, as the options named them when the task
  // was made: the edit turns the shared options to its own roles.
  int32_t m_source_role;
  int32_t m_target_role;
  QelSmartPtr<Options::PatchData> m_patch;
  QelSmartPtr<Options::PatchState> m_state;
  QxUrlPtr m_source_url;
  bool m_source_exists;
  const QelUnixDiff::SPatch* m_source_section;
  QxUrlPtr m_target_url;
  bool m_target_exists;
  const QelUnixDiff::SPatch* m_target_section;
  VqUserInterface* m_ui;
  SVqUserSettings* m_settings;
};
