#pragma once
// The text document: the comparison document of texts. It holds up to four
// texts (left, right, ancestor and the merge result), in memory as UTF-8,
// the state of loading each of them, the differencing engine's object with
// the merge context of the last comparison, and the current work of a merge.
//
// Loading (load_and_compare): the sources are prepared by the converter
// chain, each slot's text is read in its loading encoding (a byte-order
// mark first), converted to UTF-8, tested for binary characters and passed
// through the loading converters of its file type. A slot that fails keeps
// its error and is compared as an empty text. The two- and three-way
// comparisons go to QelTextDiffMerge; a merge that ends with conflicts is a
// successful comparison.
//
// Bytes kept: the unmarked sources read without a given encoding under a
// UTF-8 system (the guessed ones) are read as UTF-8 while all of them are
// valid UTF-8; once any of them is not, every guessed source that holds a
// byte above 0x7F is read as Windows-1252 (settle_guessed_encodings),
// whose table maps each of the 256 bytes to a character of its own and
// back, so that equal bytes compare equal and each line writes back as it
// was read. A given encoding or a mark keeps its meaning: the lines of such
// a source are converted character for character, strictly, and a UTF-16 or
// UTF-32 text whose last bytes make no whole unit is refused (1100). A guessed
// 8-bit source is written in no other encoding: a patch, merged result or
// saved side in another encoding fails with QEL_ERR_CHAR_LOST while that
// source holds a byte above 0x7F (check_guessed_bytes_kept); a merged result
// fails only when one of such lines is among its own, line by line.
//
// Writing (serialize_result): the merged text, built whole before anything
// goes to the writer, with conflicts between markers only when allowed.
//
// Slots: 0 left, 1 right, 2 ancestor, 3 result. Kinds: those of the
// comparison document (1, 2 one text; 3, 5 two-way; 4, 6 three-way).
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_text_diff_merge.h"
#include "diff/text/qel_text_options.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_file_based_document.h"
#include "documents/doc_merged_chunk.h"
#include "documents/doc_sources_cache.h"
#include "documents/text/doc_text_command_processor.h"
#include "documents/text/doc_text_interfaces.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_printer.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_enumerator.h"
#include "diff/text/qel_patch.h"
#include "diff/text/qel_text_filter.h"
#include "documents/doc_filters.h"
#include "options/records/options_encoding.h"
#include "vfs/vfs_metadata.h"

class QelTextStreamWriter;
class QelRunnableBreaker;
class QelDataSet;
struct STextDisplayOptions;
class wxDataObject;
class SQxSyntaxColouringOptions;
class QxBivaneDocumentUnixPatchExportOptions;

// The three-way comparison's addenda: those of the three couples, then the
// file addenda of ancestor, left and right (the engine's record).
using SThreeWayAddenda = QelTextDiffMerge::SMergeAddenda;

// The text of an engine input: its lines joined; empty without lines.
QelDescStr get_input_text(const QelLCSTextArrayInput& input);

// The most frequent line-delimiter kind (1 CR LF, 2 CR, 3 LF, 4 CR with the
// EBCDIC line feed) of the input's lines, the lowest kind winning a tie;
// 100 when no line has one.
uint32_t get_majority_line_delimiter(const QelLCSTextArrayInput& input);

// The class of one date of a metadata record (index as
// SQxFileMetaData::get_date): 2 not set; 1 at most 172799 seconds after
// 1970-01-01 00:00:00 (the date patch headers give a missing file); else 0.
int32_t classify_epoch_date(const SQxFileMetaData& metadata, int32_t date_index);

// Runs the converter's in-memory text filter over the whole text and
// replaces the text by its output: 0, the filter's code (the text then
// unchanged), or QEL_ERR_INCONSISTENT for a converter that is no text
// converter.
[[nodiscard]] int32_t apply_converter_filter(QxBivaneFilter* converter, QelDescStr& text);

// Block and line counts of one couple: changed, inserted, deleted,
// unchanged, ignored.
struct STextCoupleCounts {
  int64_t changed = 0;
  int64_t inserted = 0;
  int64_t deleted = 0;
  int64_t unchanged = 0;
  int64_t ignored = 0;
};
// Adds the changes first_change to end_change (exclusive) of the list, and
// the unchanged stretches between them from first_line to end_line (lines
// of the couple's first side), to the counts. No change: nothing counted.
void count_couple_statistics(STextCoupleCounts& blocks, STextCoupleCounts& lines, int64_t first_line,
                             int64_t end_line, uint32_t first_change, uint32_t end_change,
                             const QelLCSDiff::ChangeList& changes);

// The cached sources of a text comparison, in the order left, right,
// ancestor, output, each with its description: an output saving record of
// unspecified encoding takes the left description's whole saving record;
// the file type kept in the output's cached information becomes that of
// the output's description, or, when the description names none, the one
// kept for the left source. The output's description keeps its own file
// type (unset stays unset), so the output follows the left source when
// that changes. A list of another size, or one whose left or output has no
// description, raises QelError QEL_ERR_INCONSISTENT and changes nothing.
void complete_output_source(SSourcesCachePointersProxy& sources);

// The sources' cached file metadata emptied (no error, no dates, no path,
// no rights, size -1, no field marked valid): a status file whose sources
// changed takes them as they are now.
void reset_sources_file_metadata(SSourcesCachePointersProxy& sources);

// Only the local option set's converter lists (the shared loading and
// saving lists and the "filters" of every text file type) are kept in an
// option set read from a saved comparison: a file from elsewhere names no
// program or script that loading would run. None without a local set.
// Whether any list differed.
bool qx_take_local_converters(SQxBivaneAllDocumentsOptions& loaded, SQxBivaneAllDocumentsOptions* local);

// The questions of a status file whose sources changed since it was saved.
inline constexpr int32_t QX_QUESTION_COPY_UNRESTORED_WORK = 41;  // the work not restored to the clipboard
inline constexpr int32_t QX_QUESTION_REPLAY_PERMISSIVELY = 42;   // replay with displacement, or discard
inline constexpr int32_t QX_QUESTION_REPLAY_NOTICE = 43;         // the same with an OK button only

class QxBivaneTextDocument : public QelWatchableForward<QxBivaneFileBasedDocument>,
                             public IQxTextCommandProcessorOwner {
 public:
  // The undo processor: no limit on the number of commands; its save point
  // marks the result editor saved too.
  using TextCommandProcessor = QxTextCommandProcessor;
  static constexpr int32_t kSlots = 4;
  // get_text's role of the automatic merge text.
  static constexpr int32_t kAutomaticMergeRole = 6;

  // The loading state of the comparison.
  struct STextState {
    bool sources_loaded = false;
    bool differences_computed = false;
    // The last comparison left conflicts in the merge context.
    bool has_conflicts = false;
    QelTextDiffMerge engine;
  };

  // The converter lists of the editable slot's file type, loading first:
  // copies made on first use by the XML commands, so that what the user
  // sets in their dialogs stays with this document.
  struct SConverterPair {
    QelSerializableSmartPtr<QxBivaneFilterList> loading;
    QelSerializableSmartPtr<QxBivaneFilterList> saving;
    bool is_filled() const { return loading && saving; }
  };

  // A slot's text is one UTF-8 string below 4 GiB.
  static constexpr uint64_t kMaxTextBytes = QelDescStr::kMaxBytes;

  // The current work of a merge: merged chunks in result order, the work's
  // conflict records, engine output records and strings.
  struct SCurrentWork {
    CombStorage<SMergedChunk> merged_chunks;
    QelLCSDiff::ConflictList conflicts;
    QelLCSDiff::OutputList outputs;
    QelLCSDiff::StringList strings;
    void clear();
    // A new conflict record of the work: all twelve fields -1.
    QelLCSDiff::SConflict& append_conflict();
  };

  // Made by name without context; initialise supplies it.
  QxBivaneTextDocument();
  ~QxBivaneTextDocument() override;

  // --- life cycle ---
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                           uint32_t context_word, uint32_t flags, VqUserInterface* ui) override;
  // The base's handling (cached file types forgotten when the shared
  // options differ), then the record taken: a change that needs a new
  // comparison discards the work and reloads (converters or file types
  // changed) or recompares when the document was up to date.
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                     VqUserInterface* ui) override;
  void unload_sources() override;
  void discard_work() override;
  void unload_source(int32_t slot) override;
  QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) override;

  // --- loading and comparing ---
  QelSavedError load_and_compare(VqUserInterface* ui) override;
  QelSavedError compute_differences(VqUserInterface* ui, bool tell_coordinators) override;
  QelSavedError load_source(int32_t slot, VqUserInterface* ui);
  QelSavedError load_source_text(int32_t slot, bool run_converters, VqUserInterface* ui);
  // The guessed sources of the loaded slots read in one encoding (see the
  // file comment): a slot read as UTF-8 is read again from its bytes as
  // Windows-1252 while another guessed slot is not UTF-8, and back as UTF-8
  // when none is. A slot that fails keeps its error, not loaded.
  void settle_guessed_encodings(VqUserInterface* ui);
  // QEL_ERR_CHAR_LOST, naming the file, when a slot of the mask (bit per
  // slot) was read by the 8-bit guess, holds a byte above 0x7F and would be
  // written in another encoding; else 0.
  QelSavedError check_guessed_bytes_kept(uint32_t encoding, uint32_t slots) const;
  QelSavedError compare_two_way(QelRunnableBreaker* breaker);
  QelSavedError compare_three_way(QelRunnableBreaker* breaker);
  QelSmartPtr<QelTextDiffMerge::SMultiLevelAddendum> make_multi_level_addendum() const;
  bool options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                              const SQxBivaneAllDocumentsOptions& current) override;
  bool is_source_loaded(int32_t slot) const override { return in_range(slot) && m_loaded[slot]; }
  bool is_loaded() const override { return m_state.sources_loaded; }
  QelSavedError ensure_loaded(int32_t format, VqUserInterface* ui) override;

  // --- texts ---
  // Role 3, 6 or a role with a source: the result editor's text when there
  // is an editor and the role is 3 or the kind a single-text one; else the
  // slot's text (empty with a load error), 6 the automatic merge text; any
  // other role raises QEL_ERR_INCONSISTENT "get_text with invalid role $0".
  QelDescStr get_text(int32_t role);
  QelDescStr get_slot_text(int32_t slot) const;
  // Fills text with the merged text under default settings (line ends of
  // their own, conflicts between the default markers), and ranges, when
  // given, with the lines of each conflict in it (markers included), in
  // the order of the engine's conflicts; answers the engine's status.
  QelSavedError make_automatic_merge_text(QelDescStr& text, int32_t reference,
                                          SMergedTextSettings::ConflictRangeList* ranges = nullptr) const;
  // The conflict's lines under the resolution kind (10: the whole conflict
  // with markers), with the document's markers; raises the engine's code.
  QelDescStr get_conflict_text(QelRunnableBreaker* breaker, int32_t conflict, int32_t resolution_kind);
  // Writes the result text. 1091 for a read-only comparison, 1088 for a
  // conflict when they are not allowed, 1007 when not loaded; nothing is
  // written on failure.
  QelSavedError serialize_result(QelTextStreamWriter& writer, SSourceDescription* target, bool allow_conflicts,
                                 VqUserInterface* ui);
  // The result as the single-text kinds write it: the result editor's text
  // when there is an editor, else the editable slot's text when it is
  // loaded; false when neither is.
  bool write_result_text(QelDescStr& out);

  // --- converters, commands, patch headers (doc_text_converters.cpp) ---
  // Runs the converters of one list on a slot's text: input (the loading
  // list, at load) or output (the saving list, on the result). Each entry
  // in number order that applies to the text replaces it by its output; its
  // side effects join the slot's list (the input run's are kept as the
  // slot's reading effects, the output run's dropped at its end). The
  // first failure is the result, the text then as the failing converter
  // found it. A text that grows past the size limit fails too.
  QelSavedError run_text_converters(QxApp* application, QxConfig* converters, bool input,
                                    SSourceDescription& source, int32_t slot, const SQxPreparationContext& context,
                                    QelDescStr& text);
  // The side-effect lists of the four slots, for the converters.
  QxBivaneSideEffectLists side_effect_lists();
  // 0, or QEL_ERR_NO_MEMORY "The text of $0 is too large ..." when the
  // bytes reach the size limit (kMaxTextBytes unless a test lowered it).
  QelSavedError check_text_size(uint64_t bytes, int32_t slot) const;
  uint64_t text_size_limit() const noexcept { return m_text_size_limit; }
  // Lowers the limit (never above kMaxTextBytes): the tests' seam.
  void set_text_size_limit(uint64_t bytes) noexcept {
    m_text_size_limit = bytes < kMaxTextBytes ? bytes : kMaxTextBytes;
  }

  // The display record's language, four decorations and
  // treat_changed_as_inserted_deleted become those of the document's own
  // text options; then event 2008 to the watchers.
  void set_display_options(const STextDecorationOptions& display);
  // Commands 6000 to 6199 pick a syntax language; ID_EDIT_XMLPRETTYPRINT
  // and ID_EDIT_XMLCOMPACT reformat the single text. Other identifiers,
  // and a language beyond the list, do nothing (0).
  QelSavedError execute_command(int32_t command, VqUserInterface* ui) override;
  // One converter over the single text, as one undoable edit of its editor:
  // 1091 in the comparison kinds or for a converter that is no text
  // converter, 1002 for a filter that cannot edit in place; on success the
  // document's side effects are the converter's alone.
  QelSavedError apply_text_converter(QxBivaneFilterOptions& converter, VqUserInterface* ui);
  // The replacements of the source applied to the result editor inside one
  // undo action (frozen, in the edit guard), then stored in the undo
  // processor as one command. A step's failure undoes the replacements
  // made before it and rolls back an open transaction of the processor.
  // 1091 in the comparison kinds or without an editor; else the last
  // step's code (QelTextFilter::kNoMore when all went well).
  int32_t apply_text_changes(QelTextFilter& source);
  SConverterPair& converter_pair() { return m_converters; }
  // Between the read-only kinds (1, 3, 4) and the editable ones (2, 5, 6)
  // of as many sources: the user may save first (a cancel ends it), every
  // source is read again and the work is dropped. A single text shown from
  // its result description takes it as its source.
  QelSavedError set_read_only(bool read_only, VqUserInterface* ui) override;
  // Fills the pair from the editable slot's file type when it is empty,
  // with the standard XML converters added where missing.
  void fill_converter_pair();
  // The name and date of one side (0 or 1) of a patch header from the
  // role's source: a source with a URL gives its display text and the
  // modification date (the epoch when the file is missing, now without a
  // date); another role of the document its translated name and now; else
  // the epoch, the name unchanged.
  void fill_patch_header_side(QelUnixDiff::SPatch& header, int32_t side, int32_t role);

  // --- operations, statistics and status (doc_text_operations.cpp) ---
  // Exchanges two sources: every text coordinator first confirms that its
  // resolutions may be lost (QEL_ERR_CANCELED on Cancel) and clears its
  // panes' difference data; then swap_source_slots. A failure is shown
  // with an empty title; on success the undo history and the current work
  // are dropped, event 2007 carries the options before and the
  // coordinators hear of the load.
  QelSavedError swap_sources(int32_t role_a, int32_t role_b, VqUserInterface* ui);
  QelSavedError swap_source_roles(int32_t first, int32_t second, VqUserInterface* ui) override {
    return swap_sources(first, second, ui);
  }
  // The engine's sides (left 1, right 2, ancestor 0) exchanged, then the
  // two slots' texts, loaded flags, load errors, actual encodings, metadata,
  // cached information and file types, and the two source descriptions. A
  // role other than left, right or ancestor throws the plain int 1; an
  // engine code from QEL_ERR_FIRST up is returned with nothing changed.
  QelSavedError swap_source_slots(int32_t role_a, int32_t role_b, VqUserInterface* ui);
  // Loading (true): asks to save, drops the work, resets the slot (5: every
  // slot with a source), sets the loading encoding, event 2007, then loads
  // and compares again. Saving (false): sets the saving encoding, event
  // 2006 with only saving settings changed; nothing is reloaded.
  QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding, VqUserInterface* ui);
  // The statistics of the comparison into the data set (reset first, laid
  // out by the type's profile): pairs 0 and 1 with their shares inside
  // the conflicts in three-way kinds, then pair 2 unless skipped there.
  // Compares first when needed; QEL_ERR_NO_MERGE_CONTEXT without a merge
  // context; QEL_ERR_NOT_READY when the left/right pair is missing and no
  // user interface can compute it.
  QelSavedError fill_statistics(QelDataSet& statistics, VqUserInterface* ui, bool skip_left_right);
  // One pair's counts over the change list (lines 0 to line_count of its
  // first text); pairs 0 and 1 also inside each conflict.
  void add_couple_statistics(QelDataSet& statistics, int32_t pair, const QelLCSDiff::ChangeList& changes,
                             const QelLCSDiff::ConflictList* conflicts, int64_t line_count);
  // The markup of a pair's deletions, insertions and changes with their
  // blended colours, and of the conflicts when shown and not 0.
  static QelDescStr format_statistics_text(const QelDataSet& statistics, int32_t pair, bool show_conflicts,
                                           const STextDisplayOptions& display, int64_t conflicts);
  // The document's fields of the status bar: encoding, line and column in
  // the single-text kinds; encoding, statistics, line and column in the
  // comparison kinds. The focused source pane becomes the coordinator's
  // last one. With markup, which fields are markup (the statistics once
  // computed); the others are plain texts.
  std::vector<QelDescStr> status_fields(IQxTextCoordinator* coordinator, VqUserInterface* ui,
                                        std::vector<bool>* markup = nullptr);
  // "Line %d/%d" and "Col %d" of the viewer (from 1); empty without one.
  static QelDescStr get_line_status_text(const SQxFocusedViewer* viewer);
  static QelDescStr get_column_status_text(const SQxFocusedViewer* viewer);
  // The display text of the encoding the slot would be saved with, and
  // " (autodetected)" when it is the sources' detected one.
  QelDescStr get_encoding_status_text(int32_t slot) const;
  // Inverts the option of a view command (its XRC identifier) in a copy of
  // the all-documents options and hands the copy to the application; 0.
  QelSavedError toggle_view_option(int32_t command, VqUserInterface* ui);

  // --- source changes and language (doc_text_sources.cpp) ---
  // The text options' forced language, else the syntax-colouring language
  // most of the sources' file names (conflict suffixes removed) match, the
  // first one found winning a tie; empty when none.
  QelDescStr get_language();
  // Pasted data (plain text only: else QEL_ERR_INVALID_PARAMETER "Unsupported
  // data object format to paste in a text document", nothing changed)
  // becomes the slot's source; the document is loaded and compared again.
  QelSavedError import_source_data(int32_t slot, wxDataObject* data, int32_t data_format, VqUserInterface* ui);
  // The snapshot's output marks, output description and parent taken
  // (nothing when it equals the current one, unless forced); event 2006
  // with saving settings changed, and 2008 when the language changed.
  void change_sources(const SDocumentSourcesInfo& sources, bool reload, bool force);
  // Checks the language items (all but the last two) whose label is the
  // document's language.
  void update_language_menu(IQxMenu* menu) override;
  // The previous build (up to its separator) replaced by the settings'
  // favourite languages ("languages_options") that the syntax colouring
  // knows, each with its language command (6000 + its place in the
  // syntax-colouring list), and a separator; then updated. An empty list
  // leaves no language in the menu.
  void fill_languages_menu(IQxMenu* menu) override;
  // The merge result written in memory with those saving encoding
  // properties: the stream's own error (QEL_ERR_CHAR_LOST for a character
  // the encoding cannot hold) or the write's code.
  QelSavedError check_result_encoding(const SEncodingProperties& encoding) override;

  // --- what the text panes ask (doc_text_view_support.cpp) ---
  // The user typed into a read-only pane: a read-only kind becomes its
  // editable kind (the user may be asked; the panes reload) when the pane
  // is the one that kind edits (the single pane, or the result pane 3 of
  // a comparison); true when it did. A failure is reported through the
  // application (a cancel silently), and the answer is false.
  bool make_editable_on_modify_attempt(VqUserInterface* ui, int32_t pane);
  // Whether the panes may colour their text by syntax: always for a single
  // text, in a comparison only when no difference decoration colours the
  // text itself.
  bool allows_syntax_colouring() const;
  // The line-delimiter kind of the pane's source (QxLineDelimiterKind: 0
  // system default, 1 CR LF, 2 CR, 3 LF, 100 automatic), 100 for a pane
  // out of range.
  uint32_t line_delimiter_kind(int32_t pane) const;
  // The pane's source's edition options: the Tab key inserts spaces, and
  // the tab width (false and 4 without file-type options).
  bool indents_with_spaces(int32_t pane) const;
  uint32_t tab_width(int32_t pane) const;

  // --- reports (doc_text_report.cpp) ---
  // In the comparison kinds, whether the comparison details changed lines:
  // word_level or char_level on, or line_level off; false otherwise.
  bool wants_inline_differences() const;
  // Whether a report of the language colours its texts: not under the
  // monochrome style sheet, not when the report options say no, not for
  // plain text or no language, not when a difference decoration colours
  // the text itself, and only for a language the syntax colouring knows.
  bool report_has_syntax_colouring(const QelDescStr& language);
  // The client configuration's syntax colouring, loaded; null without one.
  const SQxSyntaxColouringOptions* report_syntax_colouring() const;
  // "styles" in the options element: the language, its label and its
  // styles. 0 or the serializer's code.
  [[nodiscard]] int32_t write_report_styles(XmlSerializer& serializer, XmlSerializer::Node* options,
                                            const QelDescStr& language);
  // "content-info": one child per source read (or whose reading failed),
  // left, right, ancestor, with its encoding, where that came from, its
  // load error and its line count. 0 or the serializer's code.
  [[nodiscard]] int32_t write_content_info(XmlSerializer& serializer, XmlSerializer::Node* root);

  // --- report rows (doc_text_report_rows.cpp) ---
  // One report's aligned sides: the engine's merge context and, when the
  // comparison detailed its changed blocks, the multi-level one; the line
  // changes of the pairs (ancestor-left, ancestor-right, left-right; each
  // ascending, changed blocks split where the multi-level context pairs
  // their lines), and the common line numbering of the sides with their
  // line counts. Building it raises the engine's QelError.
  struct SReportContext {
    SReportContext(const QelTextDiffMerge::SLCSMergeContext& merge_context,
                   const QelTextDiffMerge::SMultiLevelLCSMergeContext* second, bool is_three_way);
    SReportContext(const SReportContext&) = delete;
    SReportContext& operator=(const SReportContext&) = delete;
    // The engine's lines of a numbering side; null without text.
    const QelTextArray* text_of_side(int32_t side) const;

    const QelTextDiffMerge::SLCSMergeContext& merge;
    const QelTextDiffMerge::SMultiLevelLCSMergeContext* multi_level;
    bool three_way;
    QelLCSDiff::ChangeList changes[3];
    SReportLineNumbering numbering;
  };
  // One side of a shown row: its role (printer), its line, the line's
  // text with its line end, the line's kinds in the two layers and its
  // printer. write opens "source" in the row's "line": "role",
  // "line_number", "class", then a "span" per run of one style with
  // "style", its "class" in a changed line (a run's unchanged kind taken
  // from the line unless that is changed; none when both are unchanged)
  // and its text. 0 or the serializer's code.
  struct SReportLineSide {
    int32_t role = 0;
    int32_t line_number = 0;
    QelDescStr text;
    uint8_t kind0 = QxTextDiffKind::kInvalid;
    uint8_t kind1 = QxTextDiffKind::kInvalid;
    QxTextDiffPrinter* printer = nullptr;
    [[nodiscard]] int32_t write(XmlSerializer& serializer, XmlSerializer::Node* line_element, int32_t tab_width,
                                bool force) const;
  };
  // The printers coloured with the pairs' line and in-line kinds; the
  // changes of interest, their context lines and (with
  // unchanged_of_interest) the unchanged stretches between the conflicts
  // marked; the lines of true conflicts marked on every side.
  QelSavedError mark_conflict_lines(QxTextDiffPrinter* const printers[3], SReportContext& context);
  // One stretch of unchanged lines from the sides' positions up to the
  // target line of the first side, marked of interest with its context
  // lines, when unchanged lines are of interest; the lower bounds follow.
  void mark_report_stretch(QxTextDiffPrinter* const printers[3], const SReportContext& context,
                           const STextReportOptions& options, int32_t target, int32_t position[3],
                           int32_t lower[3]);
  // The blocks of rows of equal kinds that begin with a row of interest
  // shown by their head and tail when longer than their class's limit,
  // whole otherwise.
  QelSavedError scan_report_groups(QxTextDiffPrinter* const printers[3], const STextReportOptions& options,
                                   SReportContext& context);
  // The rows into "details": every shown row in detail, each run of other
  // rows as one "line" with "skipped", with the conflict flags.
  QelSavedError write_report_rows(XmlSerializer& serializer, XmlSerializer::Node* details,
                                  QxTextDiffPrinter* const printers[3], SReportContext& context,
                                  const STextReportOptions& options, bool force);
  // One shown row: "line" with its conflict flags and a "source" per side.
  [[nodiscard]] int32_t write_report_line(XmlSerializer& serializer, XmlSerializer::Node* details,
                                          QxTextDiffPrinter* const printers[3], const SReportContext& context,
                                          const SReportRowCursor& cursor, const uint32_t marks[3],
                                          bool conflict_start, bool conflict_row, bool conflict_end,
                                          int32_t tab_width, bool force);

  // --- patches (doc_text_patch.cpp) ---
  // The patch from the source role's text to the target role's, in the
  // format (a patch style of QelUnixDiff) with that many context lines,
  // its lines into `lines` (in the encoding). Two roles the merge context
  // compares use its change list; any other two (the result) are compared
  // afresh. The header names and dates are the roles' sources'.
  // With a writer, the lines go to it hunk by hunk as they are made and
  // `lines` is left empty: a large patch is never held whole as text.
  QelSavedError build_patch(int32_t source_role, int32_t target_role, int32_t format, int32_t context_lines,
                            uint32_t encoding, QelUnixDiff::LineList& lines, VqUserInterface* ui,
                            QelTextStreamWriter* writer = nullptr);
  // The same from the patch export options' last_source, last_target,
  // format and context_lines.
  QelSavedError build_patch(const QxBivaneDocumentUnixPatchExportOptions& options, uint32_t encoding,
                            QelUnixDiff::LineList& lines, VqUserInterface* ui, QelTextStreamWriter* writer = nullptr);
  // Applies the first item of the patch data (or the state's current item)
  // to the import options' source role and writes the result to their
  // target: in place in a single text, else to the target's file (none in a
  // simulation, setting 45) or a temporary file, which the target is
  // reopened with. A patch whose header says its source is absent (or
  // present) when it is not is rejected whole. The outcome is logged; the
  // rejected hunks become a patch: the data's last_rejected_patch for one
  // item, a file "<name>.<reject_extension>" beside the reference source
  // (or the data's remaining rejections) for many. QEL_ERR_INCONSISTENT for
  // another format or without data or options.
  QelSavedError import_patch(int32_t format, QxDocumentImportExportData* data,
                             QxBivaneDocumentExportOptions* import_options, SVqUserSettings* settings,
                             VqUserInterface* ui, QxDocumentImportExportState* extra) override;
  // set_source, or, for the description the slot already has, the slot
  // read again and the document compared again.
  QelSavedError reopen_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui);
  // The text of a role as a patch sees it: get_text, but the result of a
  // merge that no editor shows and that was never loaded is the merge it
  // would write.
  QelDescStr get_patch_text(int32_t role);

  // --- the editors and the current work (doc_text_work.cpp) ---
  // The first coordinator as a text coordinator, or null.
  IQxTextCoordinator* get_text_coordinator() const;
  // The result editor: the editor of the editable pane (slot 3 in the
  // comparison kinds, slot 0 in the single-text kinds) in the first
  // coordinator; null without a text coordinator or without an editor in
  // that pane. The one definition: get_text, the writers, the undo
  // processor's save point and the commands all ask it.
  IQxResultEditor* get_result_editor() override;
  // The whole text of the result editor; empty without one.
  QelDescStr get_editor_text();
  // Replaces the range (UTF-8 bytes) of the editor's text as one undoable
  // step of the editor. 0, the editor's failure code, or
  // QEL_ERR_NOT_SUPPORTED without an editor or for a role that is not the
  // editable slot. When undo_command is given it receives a command that
  // undoes and redoes the step in the editor, for the caller to Store in
  // the undo processor (the step is already done).
  [[nodiscard]] int32_t replace_result_range(int32_t role, int64_t start, int64_t length, const QelDescStr& text,
                                             std::unique_ptr<QxBaseCommand>* undo_command = nullptr);
  // One step back or forward in the result editor; nothing without one.
  void undo_editor();
  void redo_editor();
  // An enumerator over the role's text: the following enumerator of the
  // editor of the coordinator's pane for the role when there is one, else
  // one over a copy of the slot's text. 0, or the code of get_text.
  [[nodiscard]] int32_t create_text_enumerator(int32_t role, QelTextEnumerator::Ptr& out);
  // The editable slot: 0 in the single-text kinds, else 3.
  int32_t editable_slot() const;

  // The conflicts written with the first coordinator's resolutions: an
  // unresolved one (resolution code 0) between markers when allowed, else
  // QEL_ERR_CONFLICT; everything else as the result editor holds it.
  QelSavedError build_result_from_coordinator(IQxTextCoordinator& coordinator, bool allow_conflicts,
                                              VqUserInterface* ui, QelDescStr& out);
  // The merged text of one conflict (or, with conflict -1, of the region)
  // from the sides flagged in sides (index 0 left, 1 right, 2 ancestor;
  // null: all the document's sides), with default output options; the
  // result's line delimiter appended when the engine says the text ends
  // with one and final_delimiter asks for it. 0 or the engine's code.
  [[nodiscard]] int32_t merge_text_of_range(QelRunnableBreaker* breaker, int32_t conflict, const bool* sides,
                                            const QelLCSDiff::SConflict& region, bool& ends_with_delimiter,
                                            bool final_delimiter, QelDescStr& out);
  // The same with the sides in the order of preference (roles 0 left, 1
  // right, 2 ancestor; count 0: all the document's sides, left, ancestor,
  // right in the three-way kinds and left, right otherwise).
  [[nodiscard]] int32_t merge_text_of_range_ordered(QelRunnableBreaker* breaker, int32_t conflict,
                                                    const int32_t* roles, uint32_t count,
                                                    const QelLCSDiff::SConflict& region, bool& ends_with_delimiter,
                                                    bool final_delimiter, QelDescStr& out);
  // The exact difference (mode 0) from the current result (slot 3) to the
  // automatic merge text, into the engine object; every merged chunk whose
  // conflict level is not 2 imposed as changed lines of the automatic merge
  // text. The engine's code.
  [[nodiscard]] int32_t diff_current_work(QelTextDiffMerge& engine, VqUserInterface* ui);
  // The result editor's text becomes the editable slot's (loaded); the
  // first coordinator refills the current work, whose merged chunks then
  // get the merge context's conflict records and, as their inclusive range,
  // their conflict's lines in the automatic merge text. Nothing without an
  // editor, in a read-only document or in kind 0 or 7; answers the
  // engine's status when the automatic merge text cannot be made.
  QelSavedError take_result_from_editor();
  // The current work with output records: those it has, else built from the
  // difference of the automatic merge text to the current result (pieces of
  // the automatic merge text, kind 0, and of the work's strings, kind 1).
  // Null when the result slot is not loaded or the difference fails.
  SCurrentWork* rebuild_current_work(VqUserInterface* ui);
  // The description of the work a replay could not restore: the header,
  // then the groups of joined hunks as unified patch text (3 lines of
  // context), each after the descriptions of the chunks that lie before its
  // end (offsets: a value per hunk, given to the description of the chunks
  // before the group of that first hunk). Nothing to describe leaves out
  // alone. 0 or the patch writer's code.
  [[nodiscard]] int32_t describe_rejections(const CombStorage<SMergedChunk>& chunks, const QelUnixDiff::SPatch& patch,
                                            const QelUnixDiff::IndexList* offsets, QelDescStr& out);

  // --- text operations ---
  QelSavedError convert_to_memory_encoding(const SSourceDescription& source, QelDescStr& text,
                                           QelRunnableBreaker* breaker) const;
  // A slot's text as read made its memory text: converted to UTF-8, its
  // size checked, the loading converters run when asked. bytes, when given,
  // gets the UTF-8 text before the converters.
  QelSavedError decode_slot_text(int32_t slot, QelDescStr& text, bool run_converters, QelDescStr* bytes,
                                 VqUserInterface* ui);
  // The encoding to save a source with: its loading and saving records and
  // the slots' common detected encoding.
  void compute_saving_encoding(QelSerializableSmartPtr<SEncodingProperties>& result,
                               const SSourceDescription& source, int32_t* origin = nullptr) const;
  // Completes the output from the left source (complete_output_source),
  // then makes the result slot's text file-type options those of the
  // output's file type: every lookup of the output's file type goes here.
  void refresh_result_file_type_options();
  // The text file-type options every slot holds become those of the
  // document's current option set (slots holding none are left alone).
  void refresh_file_type_options();
  void reset_source_slot(int32_t slot, bool keep_metadata);
  bool all_sources_ready() const;
  [[nodiscard]] int32_t check_sources_unchanged(VqUserInterface* ui);
  bool no_load_errors() const;
  uint32_t get_line_delimiter(int32_t slot) const;

  // --- accessors ---
  SFullDocOptions& get_full_options() override { return m_full; }
  SSourceCachedInformation* get_sources_cache() override { return m_cache; }
  STextState& state() { return m_state; }
  const STextState& state() const { return m_state; }
  SCurrentWork& current_work() { return m_work; }
  const SEncodingProperties& actual_encoding(int32_t slot) const { return *m_actual[slot]; }
  const QelSavedError& load_error(int32_t slot) const { return m_errors[slot]; }
  QxBvTextFileTypeOptions* file_type_options(int32_t slot) const { return m_file_types[slot].get(); }
  const QelDescStr& stored_text(int32_t slot) const { return m_texts[slot]; }
  bool allow_conflicts_in_result = true;

  // --- the operations of a comparison document ---
  QxCommandProcessor* get_command_processor() override { return &m_processor; }
  TextCommandProcessor& text_command_processor() { return m_processor; }
  // The processor's dirty state becomes the document's modified flag.
  void on_command_processor_dirty(bool dirty) override;
  QxBivaneDocumentType* get_document_type() const override;
  bool has_viewer() const override { return true; }
  bool is_live() const override { return true; }
  bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) override;
  // Formats 0 (the merge result, conflicts with all their sides when the
  // remembered answer of question 5 is yes) and 3 (the patch the export
  // options describe) in the output's saving encoding, a byte-order mark
  // when it asks for one and no_signature is clear (documents/text/
  // doc_text_patch.cpp); the saved documents and reports are the
  // comparison document's.
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                 SVqUserSettings* settings, bool no_signature) override;
  // The result (format 0) is written where the document's outputs say, a
  // missing output being left to the writing; the other formats are the
  // comparison document's.
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* export_options,
                            bool& handled) override;
  // Left and right exchanged (swap_sources without a user interface).
  void swap_sources() override;
  // Asks to save, drops the work, forgets the ancestor slot and reloads as
  // the new kind.
  QelSavedError change_kind(int32_t kind, VqUserInterface* ui) override;
  bool get_source_error(int32_t slot, QelSavedError& error) override;
  QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface* ui) override;
  QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                              const SQxViewerCreation& creation, QxDiffViewer*& viewer) override;
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                  VqUserInterface* ui) override;
  QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) override;

  // --- the document's own part of a saved document (doc_text_saved_body.cpp) ---
  // Status files and templates: "session-options"; then, in a status file
  // of a merge (kinds 5 and 6), the work as a normal patch from the current
  // result to the automatic merge text ("current-work-patch", type
  // "unix-diff-normal") and the merged chunks ("conflicts"). Reports go to
  // export_xml_html.
  // Reading: the option set (or, in the older form, the application's set
  // with the saved "differentiation-options"), converters from the local
  // set only, initialise; for a status file the "text" elements as sources,
  // the saved work read, the sources loaded (taken as they are when they
  // changed) and, in a merge, the work replayed: strictly, then on a yes to
  // question 42 with displacement; what was not restored may go to the
  // clipboard (question 41). 1091 for another format.
  QelSavedError load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                    XmlSerializer::Node* root, SLoadedStartOptions& record,
                                    VqUserInterface* ui) override;
  // The saved work (merged chunks and the one item of the work patch)
  // replayed on the current comparison: the patch applied backwards to the
  // automatic merge text with exact line comparison, strict (no move, every
  // context line equal, no rejection: else QEL_ERR_BASE_CHANGED) or
  // permissive (moves up to 200 lines, 3 context lines may differ); the
  // resolved chunks and the comparison's conflicts placed in the restored
  // result. A conflict that falls outside it: QEL_ERR_BASE_CHANGED "could
  // not synchronize conflict information, bailing out". The chunks that
  // could not be placed and the rejected hunks are described into
  // unrestored. The document changes only on success: the work's outputs,
  // strings, chunks and conflicts, and the restored text as the result.
  QelSavedError synchronize_conflicts(const CombStorage<SMergedChunk>& chunks, QelUnixDiff::SPatch& patch,
                                      bool permissive, QelDescStr& unrestored);
  // Empties the list, then appends one chunk per "item" child of the
  // element (absent: an empty list, 0); the first failing chunk's code.
  [[nodiscard]] int32_t read_merged_chunks(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                           const QelDescStr& element_name, CombStorage<SMergedChunk>& list);
  // The text as a new read-only, auto-deleted temporary file that becomes
  // the source's URL (qx_set_source_text).
  QelSavedError set_source_text(const QelDescStr& text, SSourceDescription& source);
  QelSavedError save_outputs(SVqUserSettings* settings, VqUserInterface* ui) override;
  // The fields of status_fields handed to the "status_bar" window of the
  // registry (request value: their number), which splices and fills them.
  QelSavedError update_status_bar(VqUserInterface* ui) override;
  QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) override {
    return set_encoding(loading, slot, encoding, nullptr);
  }
  QelSavedError apply_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding,
                               VqUserInterface* ui) override {
    return set_encoding(loading, slot, encoding, ui);
  }
  QelDescStr get_toolbar_name() const override;
  QelDescStr get_options_menu_name() const override;
  QelDescStr get_export_menu_name() const override { return QelDescStr(u"fnTextExportMenu"); }
  // change_sources without reload flag and without force.
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* ui) override;
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) override;
  // A new empty file of the memory file system into argument (a
  // QxUrlPtr*).
  QelSavedError get_content_object(int32_t slot, void* argument) override;
  bool source_in_use(int32_t slot) const override;

  // --- scripting (doc_text_script.cpp) ---
  // The script objects of the text document ("TextDocument" and its
  // companions, documents/text/doc_text_script.h).
  class ContentScripter;
  class SelectionScripter;
  class LineDifferencesScripter;
  class LineDifferenceScripter;
  class InlineDifferencesScripter;
  class InlineDifferenceScripter;
  class ConflictsScripter;
  class ConflictScripter;
  class TextRuntimeSourceInfoScripter;
  QelScriptableObject* create_content_scripter(int32_t slot) override;
  RuntimeSourceInfoScripter* create_source_info_scripter(int32_t slot) override;
  // "conflicts" besides the document's own members.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void mark_references(QelInterpretRuntime& runtime) override;
  // Collected: the cached collections are forgotten with the base's objects.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  // The comparison results scripts read: null before a comparison and for
  // a single-text kind.
  const QelTextDiffMerge::SLCSMergeContext* merge_context() const;
  // The inline-change list detailing line change index of the couple, or -1.
  int32_t get_inline_list_index(int32_t couple, int32_t index);
  // The conflicts' lines (markers included) in the merged result the user
  // interface would be shown, in the order of the merge context's
  // conflicts; false when the merged text cannot be made.
  bool get_result_layout(VqUserInterface* ui, SMergedTextSettings::ConflictRangeList& rows) const;
  // The text conflict would have in the result under the resolution word
  // (0 to 15); raises the engine's QelError.
  QelDescStr get_solution_text(VqUserInterface* ui, int32_t conflict, int32_t resolution);
  // The cached collections: conflicts, then the line changes per couple.
  QelScriptableObject* conflicts_object = nullptr;
  QelScriptableObject* line_collections[3] = {};

 private:
  static bool in_range(int32_t slot) { return slot >= 0 && slot < kSlots; }
  // merge_text_of_range over the engine's side codes in order.
  [[nodiscard]] int32_t merge_side_codes_of_range(QelRunnableBreaker* breaker, int32_t conflict, const int32_t* codes,
                                                  uint32_t count, const QelLCSDiff::SConflict& region,
                                                  bool& ends_with_delimiter, bool final_delimiter, QelDescStr& out);
  QxBvTextDiffOptions* text_options() const;
  QxBvTextFileTypeOptions* lookup_file_type_options(const QelGuid& file_type) const;
  QelDescStr engine_text(int32_t slot) const;
  SQxPreparationContext preparation_context() const;
  bool editable_slot_is(int32_t slot) const;
  // The language, the four decorations and the changed-as-inserted flag
  // into the document's own text options (none: nothing).
  void copy_display_options(const STextDecorationOptions& display);

  SFullDocOptions m_full;
  SSourceCachedInformation m_cache[kSlots];
  STextState m_state;
  SQxFileMetaData m_metadata[kSlots];
  QelDescStr m_texts[kSlots];
  QelSerializableSmartPtr<SEncodingProperties> m_actual[kSlots];
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> m_file_types[kSlots];
  bool m_loaded[kSlots] = {};
  QelSavedError m_errors[kSlots];
  // How a loaded slot's encoding was guessed (see the file comment); the
  // bytes of a slot guessed valid UTF-8, as read, for its reading again.
  enum class EGuess : uint8_t { kNone, kUtf8, kEightBit, kSharedEightBit };
  EGuess m_guess[kSlots] = {};
  QelDescStr m_guessed_bytes[kSlots];
  // The slot's guess forgotten: its text no longer is what was read.
  void forget_guess(int32_t slot);
  SCurrentWork m_work;
  SConverterPair m_converters;
  uint64_t m_text_size_limit = kMaxTextBytes;
  // Last: its commands go before the work and the texts they act on.
  TextCommandProcessor m_processor;

  wxDECLARE_DYNAMIC_CLASS(QxBivaneTextDocument);
};
