#pragma once
// QelTextDiffMerge: the comparison of two texts (and, by the merge, of
// three) as the text document asks for it. The texts are split into lines
// and compared line by line; changed blocks of lines are compared again by
// words and by characters as far as the levels asked for are on. The result
// lives in a context: the line changes of each couple of sides, the inline
// (character) changes inside them, the ignored flags, and two output
// variants (plain and marked) built from the changes.
//
// Sides: 0 ancestor, 1 left, 2 right. Couples: 0 = (0, 1), 1 = (0, 2),
// 2 = (1, 2); a two-way comparison uses sides 1 and 2, couple 2.
//
// The comparisons and the merged text answer a status that carries its own
// description (QelSavedError): the engine's inner steps answer codes or
// raise QelError, and these entries are where that becomes the status
// (engine_status); no QelError leaves them. The description also stays the
// thread's last one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_lcs_input.h"
#include "diff/text/qel_lcs_movers.h"
#include "diff/text/qel_text_filter.h"
#include "diff/text/qel_text_options.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/text/qel_text_array.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_text_break.h"

class QelRunnableBreaker;
class QelTextStreamWriter;

class QelTextDiffMerge {
 public:
  // A reference-counted parameter block; a fresh one has count 0.
  class SAddendum : public Qel::RefCounted<SAddendum> {
   public:
    virtual void add_reference() { ref_add(); }
    virtual void release() { (void)ref_release(); }
    virtual ~SAddendum() = default;
    int32_t reference_count() const { return ref_load(); }

   protected:
    SAddendum() = default;
    // A copy starts with its own count.
    SAddendum(const SAddendum&) : RefCounted() {}
    SAddendum& operator=(const SAddendum&) { return *this; }
  };

  // Mode 0: the parameters of a couple's plain line comparison.
  class SLCSAddendum : public SAddendum {
   public:
    QelLCSDiff::SParameters parameters;
  };

  // Mode 1: the levels of a couple's comparison.
  class SMultiLevelAddendum : public SAddendum {
   public:
    using Terminators = std::vector<QelLCSTextArrayChangeMover::STerminatorText>;
    // Lines, words, characters.
    bool level_enabled[3] = {true, true, true};
    // Null: the level's default algorithm.
    QelSmartPtr<QelTextBreaking::Algorithm> level_algorithms[3];
    // The document's own flags; nothing here reads them.
    bool document_flags[3] = {true, false, false};
    Terminators level_terminators[3];
    bool document_flag = false;
    int32_t join_if_nb_less = 3;

    // As the document builds it from the options: the three levels (the
    // characters whenever neither lines nor words are on), the terminators
    // ("\r", 0), ("\n", 0), (" ", -1) of the word and character levels, and
    // the joiner threshold.
    static SMultiLevelAddendum* from_options(const STextComparisonOptions& options);
  };

  // The ignorable text of one side's file type.
  class SFileAddendum : public SAddendum {
   public:
    QelDescStr ignore_lines_matching;
    QelDescStr ignore_lines_covered_by_multiline_pattern;
    QelDescStr columns_to_ignore;
    QelDescStr lines_filter;
    // 0 keep only matching parts, 1 ignore them, 2 no lines filter.
    int32_t lines_filter_removes = 2;
    bool lines_filter_use_sub_expression = false;

    // Copies the six filter members into a settings record and compiles it.
    void apply_to(QelLineFilterSettings& settings) const;
  };

  // One block of lines that holds lower-level changes: the lines it covers
  // on both sides, the line change it details, and its character changes
  // with offsets from the first character of the span's first line.
  struct SInlineChanges {
    QelLCSDiff::SChange span;
    int32_t line_change = -1;
    QelLCSDiff::ChangeList changes;

    SInlineChanges() = default;
    SInlineChanges(SInlineChanges&&) noexcept = default;
    SInlineChanges& operator=(SInlineChanges&&) noexcept = default;
  };
  // Blocks of 16 records; appending moves nothing.
  using InlineChangesList = CombStorage<SInlineChanges>;

  // What the document gives a three-way merge: the addenda of couples 0, 1
  // and 2 (SMultiLevelAddendum in mode 1, SLCSAddendum in mode 0), then the
  // file addenda of sides 0, 1 and 2. Any may be null.
  struct SMergeAddenda {
    QelSmartPtr<SAddendum> couples[3];
    QelSmartPtr<SFileAddendum> files[3];
  };

  // A region of one couple as a two-side change (lines), with the
  // character changes inside it, offsets counted from the region's first
  // character on each side.
  struct SRegionChange {
    QelLCSDiff::SChange span;
    QelLCSDiff::ChangeList changes;
  };

  // The merged text as a list of strings; owned by the caller.
  using LineList = CQELList<QelDescStr>;

  class SLCSMergeContext {
   public:
    SLCSMergeContext() = default;
    SLCSMergeContext(const SLCSMergeContext&) = delete;
    SLCSMergeContext& operator=(const SLCSMergeContext&) = delete;
    virtual ~SLCSMergeContext() = default;

    int32_t side_count = -1;
    STextComparisonBlock options;
    QelSmartPtr<SAddendum> addenda[3];            // per couple
    QelSmartPtr<SFileAddendum> file_addenda[3];   // per side
    QelLineFilterSettings filters[3];             // per side
    QelLCSDiff engine;
    QelTextArray texts[3];
    QelLCSTextArrayInput inputs[3];
    int32_t line_counts[3] = {0, 0, 0};
    QelLCSDiff::ChangeList changes[3];  // per couple
    bool computed = false;
    QelLCSDiff::ConflictList conflicts_a;
    QelLCSDiff::OutputList outputs_a;
    QelLCSDiff::ConflictList conflicts_b;
    QelLCSDiff::OutputList outputs_b;

    // The lines of a region on one side (0 ancestor, 1 left, 2 right; in a
    // two-way context 1 and 2 are the region's sides 0 and 1) as one
    // string with their delimiters, escaped.
    void read_change_text(int32_t side, const QelLCSDiff::SConflict& region, QelDescStr& out,
                          int32_t escapement) const;
  };

  class SMultiLevelLCSMergeContext : public SLCSMergeContext {
   public:
    InlineChangesList inline_changes[3];  // per couple
    // The couple's line changes are computed and its word and character
    // levels wait for complete_lower_levels: its inline_changes are empty
    // until then.
    bool lower_levels_pending[3] = {false, false, false};

    // The couple's record detailing the line change, or -1. Couples 0 and 2
    // select their lists, any other value the list of couple 1.
    int32_t find_inline_changes(int32_t couple, int32_t line_change) const;
    // Appends the line changes that stay of a block once the lines sharing
    // most of their text are paired, ascending and with absolute lines.
    // Throws QEL_ERR_NO_MEMORY when its arrays cannot be made.
    static void build_line_associations(const SInlineChanges& block, const QelTextArray& text_a,
                                        QelTextArray::UsageCtxt& cache_a, const QelTextArray& text_b,
                                        QelTextArray::UsageCtxt& cache_b, QelLCSDiff::ChangeList& out);
  };

  QelTextDiffMerge() = default;
  QelTextDiffMerge(const QelTextDiffMerge&) = delete;
  QelTextDiffMerge& operator=(const QelTextDiffMerge&) = delete;
  ~QelTextDiffMerge() { release_context(); }

  // Releases the own context and takes the other's; the other is left in
  // mode 0 without a context.
  void take_over(QelTextDiffMerge& other);

  // Compares text A (side 1) with text B (side 2). Mode 0 with an
  // SLCSAddendum (or none): lines only; mode 1 with an SMultiLevelAddendum
  // (or none: all levels). 0, or a code from QEL_ERR_FIRST up: QEL_ERR_INCONSISTENT for another mode,
  // QEL_ERR_INVALID_PARAMETER for an equivalent side out of range.
  QelSavedError realize_diff(const QelDescStr& text_a, const QelDescStr& text_b, uint32_t mode,
                                     const STextComparisonOptions& options, QelRunnableBreaker* breaker,
                                     QelSmartPtr<SAddendum> couple_addendum,
                                     QelSmartPtr<SFileAddendum> file_addendum_a,
                                     QelSmartPtr<SFileAddendum> file_addendum_b);

  // Merges left (side 1) and right (side 2), both derived from ancestor
  // (side 0): couples 0 and 1 computed (mode 0 lines, mode 1 levels), the
  // ignored changes flagged, both output variants built. 0 without
  // conflicts, QEL_ERR_CONFLICT while conflicts remain (no description), else a code
  // from QEL_ERR_FIRST up: QEL_ERR_INCONSISTENT for another mode, QEL_ERR_INVALID_PARAMETER for an equivalent side that
  // names no side, or the failure of an output builder.
  QelSavedError realize_3ways_merge(const QelDescStr& ancestor, const QelDescStr& left,
                                            const QelDescStr& right, uint32_t mode,
                                            const STextComparisonOptions& options, QelRunnableBreaker* breaker,
                                            const SMergeAddenda& addenda);

  // --- merged text -----------------------------------------------------------------
  // The merged text as strings (lines, markers and, when lines keep their
  // own delimiters, delimiter strings); must_end tells that the text ends
  // with a delimiter the strings do not hold. Null settings: the defaults.
  // QEL_ERR_INCONSISTENT without a context or in a mode above 1; QEL_ERR_CONFLICT while conflicts
  // remain and allow_conflicts is false (nothing written).
  [[nodiscard]] int32_t build_merged_lines(LineList& out, bool& must_end, const SMergedTextSettings* settings) const;
  // The merged text as one UTF-8 string.
  QelSavedError build_merged_text(QelDescStr& out, const SMergedTextSettings* settings) const;
  // The merged strings written one by one through the writer.
  [[nodiscard]] int32_t write_merged_text(QelTextStreamWriter& writer, const SMergedTextSettings* settings) const;
  // The merged text saved to a file. open_flags are QelOpenMode bits:
  // create_new (16) refuses an existing file with QEL_ERR_EXISTS, open_existing (32)
  // a missing one with QEL_ERR_NOT_FOUND, append (4) keeps the old content first. The
  // text is written to a temporary file beside the target and renamed over
  // it once complete, so a failed save leaves the old file as it was; the
  // target keeps its permissions, and a symbolic link keeps pointing where
  // it did (the file it points to is replaced); a device, pipe or socket
  // is refused with QEL_ERR_NOT_SUPPORTED (it stays in place). encoding 0xFFFF: that of
  // the right text.
  [[nodiscard]] int32_t save_merged_text(const QelDescStr& path, uint32_t open_flags, uint32_t encoding,
                                         bool byte_order_mark, const SMergedTextSettings* settings) const;

  // --- resolving one conflict ---------------------------------------------------------
  // The lines that replace conflict (of conflicts A) by the resolution kind
  // (0 to 15). 0, QEL_ERR_CONFLICT for kinds 0 and 1, QEL_ERR_INVALID_PARAMETER for kind 4, an unknown kind
  // or conflict, QEL_ERR_INCONSISTENT without a context, or the character-level merge's code.
  [[nodiscard]] int32_t realize_merge_result(QelRunnableBreaker* breaker, int32_t conflict, int32_t kind,
                                             LineList& out, bool& must_end, const SMergedTextSettings& settings);
  // Side codes of the character-level merge: 0 left, 1 right, 2 ancestor
  // (three-way only); any other code is QelError QEL_ERR_INVALID_PARAMETER.
  [[nodiscard]] int32_t merge_region_inline_lines(QelRunnableBreaker* breaker, const int32_t* side_codes,
                                                  uint32_t count, const QelLCSDiff::SConflict& region,
                                                  LineList& out, bool& must_end,
                                                  const SMergedTextSettings* settings);
  // The character-level merge of the whole texts.
  [[nodiscard]] int32_t merge_texts_inline(QelRunnableBreaker* breaker, const int32_t* side_codes, uint32_t count,
                                           LineList& out, bool& must_end, const SMergedTextSettings* settings);
  // The character-level output items of a region; starts receives the
  // region's first character on each side.
  [[nodiscard]] int32_t merge_region_inline(const QelLCSDiff::SConflict& region, const int32_t* side_codes,
                                            uint32_t count, QelRunnableBreaker* breaker, int64_t* starts,
                                            QelLCSDiff::OutputList& items, const SMergedTextSettings& settings);
  // The character changes of one couple inside a region.
  [[nodiscard]] int32_t compute_region_changes(const QelLCSDiff::SConflict& region, const int64_t* starts,
                                               int32_t couple, SRegionChange& out, QelRunnableBreaker* breaker);

  // Deferred lower levels: a multi-level comparison whose addendum has the
  // line level and a lower one on computes the line changes (with their
  // ignored flags) at once and leaves the word and character levels of the
  // couple pending until complete_lower_levels, which gives the records a
  // comparison of every level gives. What reads inline_changes completes
  // them first; a patch or a merged text never needs them. Off by default;
  // the setting outlives the contexts.
  void set_lower_levels_deferred(bool deferred) { m_defer_lower_levels = deferred; }
  bool lower_levels_deferred() const { return m_defer_lower_levels; }
  // The pending word and character levels of the couple (any couple: -1),
  // over the couple's texts and line changes as they stand. 0, or the code
  // of the refinement, which leaves the couple's inline records empty and
  // pending.
  [[nodiscard]] int32_t complete_lower_levels(int32_t couple, QelRunnableBreaker* breaker);

  // A fresh context of the mode (none for a mode other than 0 or 1). 0.
  int32_t create_context(uint32_t mode);
  void release_context();
  // Couple 2 once; other couples 0 at once. QEL_ERR_INCONSISTENT without a context.
  [[nodiscard]] int32_t compute_couple(int32_t couple, QelRunnableBreaker* breaker);
  // The line inputs of sides 3 - count to 2 with their comparators and
  // compiled filters.
  [[nodiscard]] int32_t prepare_line_inputs(int32_t count);
  // Mode 0: the ignored flags of every computed couple.
  void mark_ignored_changes();
  // Outputs A and conflicts A: the base side without the changes.
  void build_plain_outputs();
  // Outputs B and conflicts B: every change shown from both sides, marked.
  void build_marked_outputs();
  // Exchanges two sides: texts, inputs, change lists (with the lists that
  // change direction reversed), outputs and inline changes.
  [[nodiscard]] int32_t swap_sides(int32_t side_i, int32_t side_j, QelRunnableBreaker* breaker);
  // Frees the side texts; the change lists stay.
  void release_texts();
  // A two-side change from a region record, on the couple's two sides.
  void project_change(int32_t couple, const QelLCSDiff::SConflict& region, QelLCSDiff::SChange& out) const;

  // The multi-level comparison of two texts split into lines: line changes
  // with their ignored flags, and the inline change records below them.
  // 0, or QEL_ERR_INVALID_PARAMETER with no level on, or the first error of a run.
  [[nodiscard]] static int32_t compute_levels(QelTextArray& text_a, QelTextArray& text_b,
                                              const SMultiLevelAddendum* addendum,
                                              const STextComparisonBlock& options,
                                              const QelSmartPtr<SFileAddendum>& file_a,
                                              const QelSmartPtr<SFileAddendum>& file_b, QelRunnableBreaker* breaker,
                                              QelLCSDiff::ChangeList& line_changes, InlineChangesList& inline_changes);

  // The lower levels of compute_levels alone, below line changes it
  // computed before with the same addendum, texts and filters: the inline
  // change records it would have given with them. The line changes are
  // left as they are.
  [[nodiscard]] static int32_t refine_line_changes(QelTextArray& text_a, QelTextArray& text_b,
                                                   const SMultiLevelAddendum* addendum,
                                                   const STextComparisonBlock& options,
                                                   const QelSmartPtr<SFileAddendum>& file_a,
                                                   const QelSmartPtr<SFileAddendum>& file_b,
                                                   QelRunnableBreaker* breaker,
                                                   const QelLCSDiff::ChangeList& line_changes,
                                                   InlineChangesList& inline_changes);

  // The two sides of a couple; QEL_ERR_INCONSISTENT raised for an unknown couple.
  static void get_couple_sides(int32_t couple, int32_t& side0, int32_t& side1);

  uint32_t get_mode() const { return m_mode; }
  SLCSMergeContext* get_context() const { return m_context; }
  SMultiLevelLCSMergeContext* get_multi_level_context() const { return m_multi_level; }

 private:
  // The boundary of the engine's entries: the step's code, or the error it
  // raised, as the status with its description.
  template <class Step>
  static QelSavedError engine_status(Step&& step) {
    return qel_status_of(step);
  }
  int32_t diff_two(const QelDescStr& text_a, const QelDescStr& text_b, uint32_t mode,
                   const STextComparisonOptions& options, QelRunnableBreaker* breaker,
                   const QelSmartPtr<SAddendum>& couple_addendum, const QelSmartPtr<SFileAddendum>& file_addendum_a,
                   const QelSmartPtr<SFileAddendum>& file_addendum_b);
  int32_t merge_three(const QelDescStr& ancestor, const QelDescStr& left, const QelDescStr& right, uint32_t mode,
                      const STextComparisonOptions& options, QelRunnableBreaker* breaker,
                      const SMergeAddenda& addenda);
  int32_t merged_text(QelDescStr& out, const SMergedTextSettings* settings) const;
  void compile_file_filters();
  // The couple's comparison of mode 1 over its two sides, with its lower
  // levels deferred when the object says so.
  [[nodiscard]] int32_t compute_couple_levels(int32_t couple, QelRunnableBreaker* breaker);
  // compute_levels, or its lower levels below the given line changes.
  [[nodiscard]] static int32_t run_levels(QelTextArray& text_a, QelTextArray& text_b,
                                          const SMultiLevelAddendum* addendum, const STextComparisonBlock& options,
                                          const QelSmartPtr<SFileAddendum>& file_a,
                                          const QelSmartPtr<SFileAddendum>& file_b, QelRunnableBreaker* breaker,
                                          const QelLCSDiff::ChangeList* computed_lines,
                                          QelLCSDiff::ChangeList* line_changes, InlineChangesList& inline_changes);
  void swap_couple_change_lists(int32_t side_i, int32_t side_j);
  void swap_couple_inline_lists(int32_t side_i, int32_t side_j);

  uint32_t m_mode = 0;
  SLCSMergeContext* m_context = nullptr;
  SMultiLevelLCSMergeContext* m_multi_level = nullptr;
  bool m_defer_lower_levels = false;
};

// The number of carriage returns and line feeds that end the text.
int64_t trailing_line_breaks(const QelDescStr& text);

// Texts as the merged output writes them: "xml" (1) replaces every & by
// "&amp;" and every < by "&lt;"; "none" (0) keeps the text.
QelDescStr escape_text(int32_t escapement, const QelDescStr& text);

// The common writer of the merged text: the output items of side_count
// sides (item side 0 and 1 are context sides 1 and 2 in a two-way context)
// as strings, the markers and conflict ranges as the settings say. 0.
[[nodiscard]] int32_t write_outputs_as_lines(const QelLCSDiff::OutputList& items, int32_t side_count,
                                             const QelTextArray* const* texts, QelTextDiffMerge::LineList& out,
                                             bool& must_end, const SMergedTextSettings& settings);

// The character changes of a region from a couple's line changes (ascending)
// and inline records: the walk starts at line_cursor and record_cursor and
// leaves them past the region.
void collect_region_changes(const QelTextArray& text_a, const QelTextArray& text_b,
                            const QelLCSDiff::ChangeList& line_changes,
                            const QelTextDiffMerge::InlineChangesList& inline_changes, const int64_t* starts,
                            QelTextDiffMerge::SRegionChange& out, uint32_t& line_cursor, uint32_t& record_cursor);

// The character-level merge items of a region as strings, with the inline
// markers; starts are the region's first characters on each side.
[[nodiscard]] int32_t write_inline_outputs(const QelLCSDiff::OutputList& items, int32_t side_count,
                                           const QelTextArray* const* texts, const int64_t* starts,
                                           QelTextDiffMerge::LineList& out, bool& must_end,
                                           const SMergedTextSettings& settings);

// The carried state of the ignore test on one side for one pass over a
// change list in ascending order.
struct SQelIgnoreSearchState {
  struct Cursor;

  SQelIgnoreSearchState();
  ~SQelIgnoreSearchState();
  SQelIgnoreSearchState(const SQelIgnoreSearchState&) = delete;
  SQelIgnoreSearchState& operator=(const SQelIgnoreSearchState&) = delete;

  QelDescStr text;  // the side's whole text, read on first use
  std::unique_ptr<Cursor> cursor;
  bool text_read = false;
  int64_t position = 0;
  int64_t match_start = 0;
  int64_t match_length = 0;
  bool exhausted = false;
};

// True when the change only touches ignorable text: on every side with
// lines, the lines lie inside one match of the side's ignorable expression.
bool is_change_ignorable(const QelLineFilterSettings& filters_a, const QelLineFilterSettings& filters_b,
                         const QelLCSDiff::SChange& change, const QelTextArray& text_a, const QelTextArray& text_b,
                         SQelIgnoreSearchState& state_a, SQelIgnoreSearchState& state_b);

// The line changes with every change that has inline records replaced by
// what build_line_associations leaves of each of them.
void split_changes_by_line_associations(QelLCSDiff::ChangeList& out, const QelLCSDiff::ChangeList& line_changes,
                                        const QelTextDiffMerge::InlineChangesList& inline_changes,
                                        const QelTextArray& text_a, const QelTextArray& text_b,
                                        QelTextArray::UsageCtxt& cache_a, QelTextArray::UsageCtxt& cache_b);
