#pragma once
// Safe replacement of written files: before a save overwrites a file, a
// backup of the old content is kept beside it, "<file name>.<tag><extension>"
// (the tag a base-36 number drawn from a new GUID), so that a save that fails
// part-way can put the old file back; the backups are removed once every
// file of the save has been written. Works on any file system, by URL.
//
// Calling order: one IQxDCReplacement per target (get_status: a failure
// means no backup exists, the caller decides whether to go on), append it
// to a QxReplacementList, write the new contents, then commit_all; on a
// failure let the list go (or call rollback_all).
#include <cstdint>
#include <list>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_object_model.h"

class IQxDCReplacement : public IQxDCUnknown {
 public:
  // Strategies: the target is moved to the backup name by a rename, or
  // copied there (the copy keeps the target's attributes and dates).
  static constexpr int32_t kStrategyRename = 0;
  static constexpr int32_t kStrategyCopy = 1;

  // Makes the backup at once; failures never throw, get_status tells them:
  // QEL_ERR_INVALID_PARAMETER without a ui or a URL, else the code of the
  // backup URL, the rename or the copy (QEL_ERR_EXISTS when the backup name
  // is taken: a file of that name is never replaced). A missing target with
  // missing_ok needs no backup (status 0, unarmed), nor does a local
  // device, FIFO or socket, which has no content to keep (status 0,
  // unarmed: it is written in place).
  IQxDCReplacement(VqUserInterface* ui, QxUrlPtr url, bool missing_ok, int32_t strategy, const QelDescStr& extension);
  // An armed replacement rolls back (its result, and any error it throws,
  // dropped); the thread's last error description stays the caller's.
  ~IQxDCReplacement() override;

  QelError get_status() const { return QelError(m_status); }
  // Puts the old content back: nothing (0) unless armed; a rename back with
  // overwrite, or a copy over the target (mode 2) followed on success by
  // remove_backup. An unknown strategy throws QEL_ERR_INCONSISTENT.
  [[nodiscard]] QelError rollback();
  // Forgets the backup and deletes it (0 when it cannot be bound).
  [[nodiscard]] QelError remove_backup();

  bool is_armed() const { return m_target && m_backup; }
  IQxDCVFSUrl* target_url() const { return m_target.get(); }
  IQxDCVFSUrl* backup_url() const { return m_backup.get(); }
  int32_t strategy() const { return m_strategy; }

  // The tag of a backup name: the exclusive-or of the GUID's four 32-bit
  // words in base 36 ("0"-"9", "A"-"Z", no leading zeros).
  static QelDescStr make_tag(const uint8_t (&guid)[16]);

 private:
  void make_backup(VqUserInterface* ui, const QxUrlPtr& url, bool missing_ok, const QelDescStr& extension);

  VqUserInterface* m_ui = nullptr;
  int32_t m_strategy = kStrategyRename;
  QelSavedError m_status;
  QxUrlPtr m_target;
  QxUrlPtr m_backup;

  wxDECLARE_ABSTRACT_CLASS(IQxDCReplacement);
};

// The replacements of one save, committed or rolled back together; one
// reference per entry. Destruction rolls back what is left.
class QxReplacementList {
 public:
  QxReplacementList() = default;
  QxReplacementList(const QxReplacementList&) = delete;
  QxReplacementList& operator=(const QxReplacementList&) = delete;
  ~QxReplacementList();

  void append(IQxDCReplacement* replacement);
  // remove_backup of every entry with a backup, head to tail: the first
  // failure code, or 0; then the list is emptied.
  [[nodiscard]] QelError commit_all();
  // rollback of every entry, head to tail, each whatever the others did (a
  // throw counts as that entry's result): the first non-zero result, or 0;
  // then the list is emptied.
  [[nodiscard]] QelError rollback_all();

  uint32_t count() const { return static_cast<uint32_t>(m_entries.size()); }

 private:
  std::list<QelSmartPtr<IQxDCReplacement>> m_entries;
};
