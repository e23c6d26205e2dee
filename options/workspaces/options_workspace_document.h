#pragma once
// What the workspaces and sessions need of an open comparison document. The
// documents library implements it over its documents; the options model
// only records them as sessions and stores them in workspaces.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "options/records/options_source_description.h"
#include "vfs/vfs_object_model.h"

class VqUserInterface;

// The roles of a document's four sources.
enum class QxDocumentSourceRole : int32_t { kLeft = 0, kRight = 1, kAncestor = 2, kOutput = 3 };

class IQxWorkspaceDocument {
 public:
  // The document kinds 0 to 7 of the document options, named "none",
  // "show", "edit", "diff2", "diff3", "merge2", "merge3" and "open".
  static constexpr int32_t kKindCount = 8;

  virtual ~IQxWorkspaceDocument() = default;

  // The document shows one source alone (its left source).
  virtual bool is_single_item() const = 0;
  // The key of the document's type ("texts", "folders", ...).
  virtual QelDescStr document_type_key() const = 0;
  // The kind of the document options, 0 to 7.
  virtual int32_t kind() const = 0;
  // The description of the source in that role; null when the document has
  // none there.
  virtual const SSourceDescription* source(QxDocumentSourceRole role) const = 0;
  // The preferred_name of the document's option set.
  virtual QelDescStr options_set_preferred_name() const = 0;
  // The comparison file the document was saved to or loaded from; null
  // when none.
  virtual QxUrlPtr get_output_document_url() const = 0;
  // The display title the document's options build from its sources.
  virtual QelDescStr build_title() const = 0;
  // Writes the document as a merge template to the local path (export
  // options of the template kind targeting that path), asking nothing of
  // the user interface it is given. 0, or the error.
  [[nodiscard]] virtual QelError export_merge_template(const QelDescStr& path, VqUserInterface* ui) = 0;
};
