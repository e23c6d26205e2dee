#pragma once
// The patch an import reads, shared by the document that applies it and by
// a folder application's per-item tasks: the parsed items, the format the
// parser found, the rejections that no file took; and the state documents
// record while applying it (the current item, per-item values).
#include <cstdint>

#include "diff/text/qel_patch.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_export_options.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_smart_ptr.h"
#include "vfs/vfs_object_model.h"

// Which file of a document's tree one patch item targets, and whether the
// patch says that file exists on the side resolved.
struct SQxPatchTarget {
  QxUrlPtr url;  // none without a base
  bool exists = true;
  const QelUnixDiff::SPatch* item = nullptr;
};
using QxPatchTargetList = CQELList<SQxPatchTarget>;

class QxBivaneDocumentUnixPatchImportOptions::PatchData : public QxDocumentImportExportData {
 public:
  // Data made from a text: parsed on the first build_items.
  PatchData() = default;
  // Data of a parsed patch: items and parser information as read_input
  // found them (options may be null for a caller without options).
  PatchData(const QxBivaneDocumentUnixPatchImportOptions* options, QelUnixDiff::PatchList&& parsed,
            const QelUnixDiff::SPatchOptions& information);

  // Parses the text into items once; the first failure is kept and given
  // again. Data made parsed answers 0.
  [[nodiscard]] QelSavedError build_items();
  // Appends a rejected patch under the lock.
  void add_remaining_rejection(const QelDescStr& patch);
  // The rejections appended so far (a copy, taken under the lock).
  CQELList<QelDescStr> remaining_rejections() const;
  // The accessor through which documents take an item of the data.
  const QelUnixDiff::SPatch* get_item(const QelUnixDiff::SPatch* item) const { return item; }

  // One target per item, appended to the list in item order, named by the
  // item's file name of the side (0 "from", 1 "to") under the base. A
  // side above 1: QEL_ERR_INCONSISTENT. A file system failure stops the
  // loop (the record it failed on stays, without item). A side named
  // "/dev/null" is absent and its record takes the other side's name; a
  // dated side exists when dated more than a day after the epoch; an
  // undated one exists.
  [[nodiscard]] QelError resolve_targets(IQxDCVFSUrl* base, QxPatchTargetList& list, int32_t side) const;

  // The options that read the patch (not counted: the import keeps them
  // alive while the data lives).
  const QxBivaneDocumentUnixPatchImportOptions* options = nullptr;
  // The patch text, and the format (a patch style of QelUnixDiff) the
  // rejections are written in; the parser's format when it recognises one.
  QelDescStr text;
  int32_t format = QelUnixDiff::kFormatUnified;
  QelUnixDiff::PatchList items;
  // What the parser found out about the text (format, context lines);
  // 0 and 3 before parsing.
  QelUnixDiff::SPatchOptions information;
  // The rejected hunks of the last single-item import as patch text (empty
  // when everything applied).
  QelDescStr last_rejected_patch;

 private:
  bool m_parsed = false;
  QelSavedError m_parse_result;
  mutable QelCriticalSection m_lock;
  CQELList<QelDescStr> m_remaining;
};

class QxBivaneDocumentUnixPatchImportOptions::PatchState : public QxDocumentImportExportState {
 public:
  // What an application over a folder records of one patched file: whether
  // it was written (or removed).
  class ItemWritten : public QxDocumentImportExportState {
   public:
    explicit ItemWritten(bool value) : written(value) {}
    bool written;
  };
  // Per-item values (counted objects, released with the state) recorded
  // by the document that applies the patch, keyed by the item's URL text.
  CQELDictionary<QelDescStr, QelSmartPtr<QxDocumentImportExportState>> items{11};
  // When set, the item a document opened for one file applies (not owned).
  const QelUnixDiff::SPatch* current = nullptr;
  // What the document's application of the current item rejected: the
  // hunks, and whether it was rejected whole (nothing of it applied).
  uint32_t rejected_hunks = 0;
  bool totally_rejected = false;
};

// The name without its first steps, as patch's -p counts them (a run of "/"
// is one separator; a negative count is none). A name with no more steps
// than that keeps its last one with keep_last, else nothing remains. A
// name whose bytes do not convert throws its QelError.
QelDescStr qx_strip_patch_steps(const QelDescStr& name, int32_t steps, bool keep_last);
// Whether a patch side is git's and GNU diff's name of a missing file.
bool qx_is_null_patch_name(const QelDescStr& name);
// The file a patch item names on a side (0 "from", 1 "to"): that side's
// name, or the other side's when it is the null device's.
const QelDescStr& qx_patch_item_name(const QelUnixDiff::SPatch& item, int32_t side);
