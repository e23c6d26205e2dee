#pragma once
// QelUnixDiff: patches of one or several files in the normal, context and
// unified line formats. A patch is prepared from the change list of two
// texts and written as text, read back from text, and applied to a text as
// a list of pieces (runs of the text's lines and of the patch's lines).
//
// Lines the writer makes itself (headers, range lines, separators, the
// no-newline marker) end with the default line delimiter of the patch's
// encoding (LF; CR with the EBCDIC line feed for EBCDIC encodings); copied
// text lines keep their own line ends.
//
// File names in the headers are data: nothing here makes paths of them.
#include <cstdint>
#include <functional>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_lcs_input.h"
#include "diff/text/qel_text_filter.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_array.h"

namespace QelUnixDiff {

// Format codes: the patch styles, also those the patch export options store
// and the command line chooses.
inline constexpr int32_t kFormatNormal = 0;
inline constexpr int32_t kFormatContext = 1;
inline constexpr int32_t kFormatUnified = 2;
inline constexpr int32_t kFormatNone = 4;  // the parser found no patch at all

struct SPatchOptions {
  int32_t format = kFormatNormal;
  // Unchanged lines wanted on each side of a change (not for the normal format).
  int32_t context_lines = 3;
};

using LineList = CQELList<QelDescStr>;

struct SPatchSide {
  // 0-based first changed line; with count 0, the number of lines before
  // the place where the other side's lines stand.
  int32_t start = 0;
  int32_t count = 0;
  LineList before;  // context just before start
  LineList lines;   // the changed lines
  LineList after;   // context just after the changed lines
  // The last line of the list has no line end (the end of a file without one).
  bool no_eol_before = false;
  bool no_eol_lines = false;
  bool no_eol_after = false;
};

struct SPatchItem {
  SPatchSide sides[2];  // 0 the left (old) text, 1 the right (new) text
  bool joined_to_next = false;  // the next item belongs to the same hunk
};

// Blocks of 16 items; copyable.
using ItemList = CombStorageC<SPatchItem>;

// The patch of one file.
struct SPatch {
  uint32_t encoding = QelEncoding::utf8;
  QelDescStr names[2];
  QelDateTime dates[2];
  ItemList items;
};

using PatchList = CQELList<SPatch>;
using IndexList = CombStorageS<int32_t>;

// --- formats -------------------------------------------------------------------
// "normal", "context, both sides", "context, unified" (translated); empty for
// any other code.
QelDescStr get_format_names(int32_t code);
// "unix-diff-normal", "unix-diff-context", "unix-diff-unified"; empty for any other code.
QelDescStr get_format_key(int32_t code);
// Exact comparison with the three keys; false when none matches.
[[nodiscard]] bool parse_format_key(const QelDescStr& text, int32_t& code);

// --- writer --------------------------------------------------------------------
// Fills patch.items from the change list (ascending or descending) and the
// texts cut into lines; reversed makes a patch from right to left. The items
// are emptied first; encoding, names and dates are the caller's. 0, or QEL_ERR_NO_MEMORY
// when an item cannot be appended (the items before it stay).
// With hunk_ready, the items hold one hunk at a time: each is handed to it
// as soon as it is made, and emptied after; false from it stops the
// preparation (the caller keeps its reason), so that a patch is written
// without all its lines in memory at once.
void prepare_patch(QelSavedError& result, const QelTextArray& left, const QelTextArray& right,
                   const QelLCSDiff::ChangeList& changes, const SPatchOptions& options, bool reversed,
                   SPatch& patch, const std::function<bool(SPatch&)>& hunk_ready = {});
// The two header lines and every item, hunk by hunk, appended to output as
// pieces that join into the patch text. QEL_ERR_NOT_IMPLEMENTED after the headers for a format
// other than 0, 1, 2; a conversion into the patch's encoding that fails
// outright gives its code.
void write_patch_end(QelSavedError& result, const SPatchOptions& options, const SPatch& patch, LineList& output);
// The items [first, end) as hunks, without headers; the context and unified
// formats take the items of one hunk per call.
void write_patch(QelSavedError& result, const SPatchOptions& options, const SPatch& patch, uint32_t first,
                 uint32_t end, LineList& output);
// The two header lines of the format; 0 or the code of a conversion that failed.
[[nodiscard]] int32_t write_file_headers(int32_t format, uint32_t header_encoding, const QelDescStr& line_end,
                                         const SPatch& patch, LineList& output);
// A copy of the patch with only the listed items, in the list's order; a
// copy loses joined_to_next when the next listed index is not the next number.
void copy_selected_items(const SPatch& patch, const IndexList& indexes, SPatch& out);

// Internal steps, exposed for the tests.
// Range texts: the first[,last] form (normal and context) or start,count (unified).
QelDescStr format_range(int32_t start, int32_t count, bool unified);
QelDescStr format_group_range(int side, const SPatch& patch, uint32_t first, uint32_t n, bool unified);

// --- parser --------------------------------------------------------------------
// Reads the patches of every file in the text, appending one record per file.
// options, when given, receives the format of the last one (4 when none) and
// the largest context of any item. Errors (QEL_ERR_BAD_FORMAT with the line number) are
// returned, never thrown; the records appended before stay.
void parse_patch(QelSavedError& result, const QelDescStr& text, PatchList& out, SPatchOptions* options);
// Whether any file's record holds a hunk: names alone change nothing.
[[nodiscard]] bool holds_any_hunk(const PatchList& patches);

// --- application ---------------------------------------------------------------
// Optional comparison of patch and text lines; none: white space, case and
// line ends count.
struct SApplyComparison {
  SQelTextOptions options;
  SApplyComparison() {
    options.match_whitespaces_at_start = true;
    options.match_whitespaces_in_middle = true;
    options.match_whitespaces_at_end = true;
    options.blank_lines_as_empty_lines = false;
    options.match_case = true;
    options.match_line_endings = true;
  }
};

using StringList = CombStorage<QelDescStr>;

// The sources of the pieces an application gives.
inline constexpr uint32_t kPieceOfText = 0;
inline constexpr uint32_t kPieceAdded = 1;

// Applies the items to the text (cut into lines) as pieces of source 0 (the
// text) and 1 (added lines). line_end_kind: the kind added lines get (0 and
// 100 keep theirs). 0 when the application ran to its end; QEL_ERR_BASE_CHANGED when an
// item cannot be applied and no rejected list is given. An item placed
// before lines already output throws QelError QEL_ERR_INCONSISTENT.
void apply_patch(QelSavedError& result, const QelTextArray& text, const ItemList& items,
                 QelLCSDiff::OutputList& pieces, StringList& added, uint32_t line_end_kind, bool reversed,
                 bool detect_reversed, int32_t max_line_moves, int32_t context_reduction, IndexList* rejected,
                 const SQelTextOptions* comparison, const QelLineFilterSettings* filter1,
                 const QelLineFilterSettings* filter2, IndexList* offsets);

// The texts of the pieces joined: text lines and added lines in order.
QelDescStr compose_applied(const QelTextArray& text, const QelLCSDiff::OutputList& pieces,
                           const StringList& added);

// compose_applied for a caller that replaces the text by the result: text is
// the string the array was loaded from. The array is cleared and text
// emptied; when nothing else shares text's buffer, the result is written
// into a block of its final size while the text is read once from its
// start, and the pages of the text already passed go back to the system as
// the writing goes on, so that the text and the result never lie in memory
// whole at once. Gives the same result as compose_applied; on an exception
// (no memory, a line that does not convert) the array and text stay as they
// were.
QelDescStr compose_applied_releasing(QelTextArray& lines, QelDescStr& text, const QelLCSDiff::OutputList& pieces,
                                     const StringList& added);

}  // namespace QelUnixDiff
