// What the text panes ask of their document: whether a read-only pane may
// become editable, syntax colouring, line ends and indentation.
#include "documents/doc_app.h"
#include "documents/doc_kind.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_encoding.h"

// Gives true only once set_read_only has lifted the read-only state. Outside a single-source
// document only the result pane qualifies, so an attempt in a source pane is refused before any
// state changes.
bool QxBivaneTextDocument::make_editable_on_modify_attempt(VqUserInterface* ui, int32_t pane) {
  if (!is_read_only_kind()) return false;
  if (!is_single_source() && pane != QxSlot::kResult) return false;
  const QelSavedError result = set_read_only(false, ui);
  if (!qel_is_error(result.code())) return true;
  // A cancelled attempt is refused silently; another failure is reported when there is a context.
  if (result.code() != QEL_ERR_CANCELED && context()) context()->report_error(result, ui != nullptr, QelDescStr());
  return false;
}

// In a comparison, one decoration kind that colours text is enough to turn syntax colouring off;
// without options it stays on.
bool QxBivaneTextDocument::allows_syntax_colouring() const {
  if (is_single_source()) return true;
  const QxBvTextDiffOptions* options = text_options();
  if (!options) return true;
  const STextDecorationOptions& display = options->display;
  return !display.inserted_text_decorations.do_colour_text && !display.deleted_text_decorations.do_colour_text &&
         !display.changed_text_decorations.do_colour_text && !display.ignored_change_text_decorations.do_colour_text;
}

uint32_t QxBivaneTextDocument::line_delimiter_kind(int32_t pane) const { return get_line_delimiter(pane); }

// The range test comes first, so an out-of-range pane never reaches the options lookup and gets
// false.
bool QxBivaneTextDocument::indents_with_spaces(int32_t pane) const {
  const QxBvTextFileTypeOptions* options = in_range(pane) ? file_type_options(pane) : nullptr;
  return options && options->edition.tab_inserts_spaces;
}

uint32_t QxBivaneTextDocument::tab_width(int32_t pane) const {
  const QxBvTextFileTypeOptions* options = in_range(pane) ? file_type_options(pane) : nullptr;
  // Without options the width is 4, so callers still get a usable number.
  return options ? options->edition.tabs_into_spaces : 4;
}
