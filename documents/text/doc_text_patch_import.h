#pragma once
// What a patch import hands the text document: the patch data (its text,
// the items parsed from it, the rejections that no file took) and, for an
// import over many files, the state that names the current item.
#include <cstdint>

#include "diff/text/qel_patch.h"
#include "documents/doc_command_processor.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"

class QxTextPatchImportData : public QxDocumentImportExportData {
 public:
  // Parses the text into items once; the first failure is kept and given
  // again.
  [[nodiscard]] QelSavedError build_items();
  // Appends a rejected patch under the lock.
  void add_remaining_rejection(const QelDescStr& patch);
  // The rejections appended so far (a copy, taken under the lock).
  CQELList<QelDescStr> remaining_rejections() const;

  // The patch text, and the format (a patch style of QelUnixDiff) the
  // rejections are written in; the parser's format when it recognises one.
  QelDescStr text;
  int32_t format = QelUnixDiff::kFormatUnified;
  QelUnixDiff::PatchList items;
  // The rejected hunks of the last single-item import as patch text, for
  // the clipboard (empty when everything applied).
  QelDescStr last_rejected_patch;

 private:
  bool m_parsed = false;
  QelSavedError m_parse_result;
  mutable QelCriticalSection m_lock;
  CQELList<QelDescStr> m_remaining;
};

class QxTextPatchImportState : public QxDocumentImportExportState {
 public:
  // The item of a multi-item import being applied now (not owned).
  const QelUnixDiff::SPatch* current = nullptr;
};
