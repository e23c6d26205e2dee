#pragma once
// QxFindReplaceEngine: finds, marks and replaces the matches of a search text
// in one pane of a viewer. It knows nothing of panes: the viewer hands it a
// text provider and four small interfaces (a notifier for status messages, a
// replacer that changes the text, the current selection and a range
// enumerator that restricts the search to differences), and the engine runs
// one command over them. Every search is a regular-expression search; plain
// texts are escaped first (a plain text over a UTF-8 text is found by bytes
// downwards, with the expression's very matches). The text and the binary
// viewers share it.
//
// Positions and lengths are code units of the pane's text; a range whose
// length is -1 is "none".
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_text_enumerator.h"

class VqUserInterface;

class QxFindReplaceEngine {
 public:
  using Range = SQelRangeT<int64_t>;
  static constexpr Range none_range{0, -1};

  // Commands of search.
  enum Mode : int32_t { find_next = 0, replace_and_find_next = 1, mark_all = 2, replace_all = 3 };

  // The options of one command, filled by the find/replace dialog.
  struct SOptions {
    QelDescStr text_to_find;
    QelDescStr text_to_replace;
    bool whole_word = false;
    bool match_case = false;
    bool search_up = false;
    bool wrap = false;
    bool regular_expression = false;
    bool selection_only = false;
    bool within_differences = false;
    bool valid = false;  // set once the options were read

    // The seven flags as one word, as a pane's can_find takes them.
    enum Flag : uint32_t {
      flag_whole_word = 1,
      flag_match_case = 2,
      flag_search_up = 4,
      flag_wrap = 8,
      flag_regular_expression = 16,
      flag_selection_only = 32,
      flag_within_differences = 64,
    };
    uint32_t flags() const noexcept {
      return (whole_word ? flag_whole_word : 0u) | (match_case ? flag_match_case : 0u) |
             (search_up ? flag_search_up : 0u) | (wrap ? flag_wrap : 0u) |
             (regular_expression ? flag_regular_expression : 0u) | (selection_only ? flag_selection_only : 0u) |
             (within_differences ? flag_within_differences : 0u);
    }

    // Both valid, both texts equal case-sensitively and all seven flags equal.
    bool operator==(const SOptions& other) const;
    // The text to find unchanged for a regular expression, otherwise escaped
    // so that it matches literally.
    QelDescStr get_find_pattern() const;
  };

  // Kept by the viewer between commands.
  struct SSearchState {
    bool anchor_set = false;
    bool wrapped = false;
    Range anchor = none_range;      // where the current series of searches started
    Range last_found = none_range;
    SOptions last_options;
  };

  class Notifier {
   public:
    virtual void on_found() = 0;
    virtual void on_passed_end() = 0;
    virtual void on_count(uint64_t count) = 0;
    virtual void on_back_at_start() = 0;

   protected:
    ~Notifier() = default;
  };

  class Replacer {
   public:
    // Replaces the found range by the replacement (groups: the match groups
    // of a regular expression, null otherwise); new_end receives the
    // position after the inserted text. 0 or the code of the failure.
    virtual int32_t replace(const Range& range, const SOptions& options, const Qel::RegularExpression::Results* groups,
                            int64_t& new_end) = 0;
    virtual void mark_line(int64_t position) = 0;
    virtual void begin_replace_all() = 0;
    virtual void end_replace_all() = 0;
    // The position one character before the position.
    virtual int64_t position_before(int64_t position) = 0;

   protected:
    ~Replacer() = default;
  };

  class Selection {
   public:
    // The selection when it begins at or after the bound, or (ends_after
    // set) when it ends after it; false when there is none such. Bound -1:
    // no bound, always the selection.
    virtual bool get_selection_after(int64_t bound, Range& selection, bool& ends_after) = 0;
    virtual void get_selection(Range& selection) = 0;
    virtual void set_selection(const Range& selection) = 0;

   protected:
    ~Selection() = default;
  };

  class RangeEnumerator {
   public:
    // The next range of the pane to search in, given the range still to
    // search and the direction; a negative or empty length means none.
    virtual Range next_range(const Range& remaining, bool search_up) = 0;

   protected:
    ~RangeEnumerator() = default;
  };

  // The byte search a plain text to find takes (doc_text_find_replace.cpp).
  struct SPlainSearch;

  explicit QxFindReplaceEngine(VqUserInterface* user_interface = nullptr);
  ~QxFindReplaceEngine();
  QxFindReplaceEngine(const QxFindReplaceEngine&) = delete;
  QxFindReplaceEngine& operator=(const QxFindReplaceEngine&) = delete;

  // 0, QEL_ERR_NOT_FOUND (no error description left for the thread), or the
  // code of a failed compilation or replacement. Unknown modes give 0.
  [[nodiscard]] int32_t search(const SOptions& options, Range& found, int32_t mode, bool search_up,
                               QelTextEnumerator& text, SSearchState& state, Notifier& notifier, Replacer& replacer,
                               Selection& selection, RangeEnumerator* ranges);

  // One search over the range, restricted to the enumerator's ranges when
  // within differences is set. True when a match was found.
  [[nodiscard]] bool find_in_ranges(QelTextEnumerator& text, const Qel::RegularExpression& expression,
                                    const SOptions& options, const Range& range, Range& match, bool search_up,
                                    uint32_t flags, Qel::RegularExpression::Results* groups,
                                    RangeEnumerator* ranges) const;

  // The search inside exactly one range: the first match searching down, the
  // last one searching up.
  [[nodiscard]] static bool find_in_range(QelTextEnumerator& text, const Range& range,
                                          const Qel::RegularExpression& expression,
                                          Qel::RegularExpression::Results* groups, bool search_up, uint32_t flags,
                                          QelBreakerRef breaker);

  // The text a match is replaced by: the replacement as given for a literal
  // search; for a regular expression its "$" references expanded from the
  // groups (a group beyond the expression's becomes
  // "[substring N does not exist]").
  static std::u16string expand_replacement(const SOptions& options, QelTextEnumerator& text,
                                           const Qel::RegularExpression::Results* groups);

 private:
  VqUserInterface* m_user_interface;
  // While search runs a plain search (not a regular expression, not whole
  // word) of a UTF-8 text: the text to find as UTF-8 bytes, found
  // downwards by a byte search over the text's blocks, with match case or,
  // for a text to find of ASCII only, with its letters folded (the
  // characters beyond ASCII that fold to one of them send the search back
  // to the expression). A well-formed needle starts on a character
  // boundary of any text, so the matches are the expression's. Null: the
  // expression searches.
  std::unique_ptr<SPlainSearch> m_plain;
};
