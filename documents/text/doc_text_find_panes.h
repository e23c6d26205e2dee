#pragma once
// The find and replace engine on a text pane, without a window: the four
// adapters the engine talks to (status messages, replacements and marks,
// the selection, the differences to search in) and the pane's find entry
// that runs one command over them. They speak to the pane through
// IQxTextPaneAccess, which the text pane of the GUI implements over its
// editor and its document, and which tests implement in memory.
//
// Positions are UTF-8 byte offsets of the pane's text (the editor's own
// positions), as the pane's text enumerator hands the text out.
#include <cstdint>

#include "documents/text/doc_text_find_replace.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_enumerator.h"

class QxBivaneTextDocument;
class VqUserInterface;

// What a text pane offers the find adapters and its script object.
class IQxTextPaneAccess {
 public:
  // --- the editor ---
  virtual void get_selection(int64_t& start, int64_t& length) = 0;
  // Selection start := start, selection end := end.
  virtual void set_selection(int64_t start, int64_t end) = 0;
  // The caret to the position, the selection collapsed there.
  virtual void go_to_position(int64_t position) = 0;
  virtual int64_t position_before(int64_t position) = 0;
  virtual void begin_undo_action() = 0;
  virtual void end_undo_action() = 0;
  virtual void add_marker(int64_t line, int32_t marker) = 0;
  virtual int64_t line_from_position(int64_t position) = 0;
  // The start of the line; the text's length from the line count on.
  virtual int64_t position_from_line(int64_t line) = 0;
  // The first line from the line on (backwards: at or before it) that
  // carries one of the markers of the mask; -1 when none does.
  virtual int64_t find_marked_line(int64_t line, uint32_t mask, bool forwards) = 0;
  virtual uint32_t markers_of_line(int64_t line) = 0;
  // Whether the character at the position carries an in-line difference.
  virtual bool has_inline_highlight(int64_t position) = 0;

  // --- the document behind the pane ---
  virtual QxBivaneTextDocument* document() = 0;
  virtual int32_t pane_index() = 0;
  // The coordinator's user interface (status line, unit of work, breaker);
  // may be null.
  virtual VqUserInterface* user_interface() = 0;
  // An enumerator over the pane's text: 0, or the code of the failure.
  [[nodiscard]] virtual int32_t create_text_enumerator(QelTextEnumerator::Ptr& out) = 0;
  // The document's replacement of [start, start + length) of the pane's
  // text; only the editable pane accepts it (else QEL_ERR_NOT_SUPPORTED).
  // The change reaches the coordinator as typing does.
  [[nodiscard]] virtual int32_t replace_text(int64_t start, int64_t length, const QelDescStr& text) = 0;
  // Whether the document computes in-line differences.
  virtual bool has_inline_differences() = 0;

 protected:
  ~IQxTextPaneAccess() = default;
};

// The engine's status messages on the pane's user interface.
class QxTextFindNotifier final : public QxFindReplaceEngine::Notifier {
 public:
  explicit QxTextFindNotifier(VqUserInterface* user_interface) : m_user_interface(user_interface) {}
  // An empty status.
  void on_found() override;
  // "Search: passed end of document", emphasised.
  void on_passed_end() override;
  // "%lu occurrences" with the count.
  void on_count(uint64_t count) override;
  // "Search: reached the starting point of the search", emphasised.
  void on_back_at_start() override;

 private:
  void set_status(const QelDescStr& text, bool emphasised);
  VqUserInterface* m_user_interface;
};

// Replacements through the document, marks as bookmarks, replace-all as one
// undo step of the editor.
class QxTextReplacer final : public QxFindReplaceEngine::Replacer {
 public:
  static constexpr int32_t kMarkMarker = 7;
  explicit QxTextReplacer(IQxTextPaneAccess& pane) : m_pane(pane) {}
  // The options' replacement; for a regular expression its backslash
  // escapes decoded and then its "$" references expanded from the groups.
  // The document replaces the whole match; a refusal (a pane that is not
  // the editable one) changes nothing, leaves new_end at the match end and
  // does not stop the engine: the answer is 0 whatever the document said.
  int32_t replace(const QxFindReplaceEngine::Range& range, const QxFindReplaceEngine::SOptions& options,
                  const Qel::RegularExpression::Results* groups, int64_t& new_end) override;
  // Marker 7 on the line of the position.
  void mark_line(int64_t position) override;
  void begin_replace_all() override { m_pane.begin_undo_action(); }
  void end_replace_all() override { m_pane.end_undo_action(); }
  int64_t position_before(int64_t position) override { return m_pane.position_before(position); }

  // The text that replaces the match (the first step of replace).
  static QelDescStr replacement_text(const QxFindReplaceEngine::SOptions& options, QelTextEnumerator& text,
                                     const Qel::RegularExpression::Results* groups);

 private:
  IQxTextPaneAccess& m_pane;
};

// The pane's selection.
class QxTextFindSelection final : public QxFindReplaceEngine::Selection {
 public:
  explicit QxTextFindSelection(IQxTextPaneAccess& pane) : m_pane(pane) {}
  // Bound -1: always the selection. Otherwise the selection when it starts
  // at or after the bound, or, with ends_after set, when it ends after it.
  bool get_selection_after(int64_t bound, QxFindReplaceEngine::Range& selection, bool& ends_after) override;
  void get_selection(QxFindReplaceEngine::Range& selection) override;
  void set_selection(const QxFindReplaceEngine::Range& selection) override;

 private:
  IQxTextPaneAccess& m_pane;
};

// The differences of the pane, for "within differences": the first part, in
// the search direction, of the searched range that lies on a line carrying
// a difference marker (0 to 4); on a changed line with in-line differences
// (marker 3, while the document computes them) only the first run of
// highlighted characters. (0, 0) when there is none.
class QxTextFindRangeEnumerator final : public QxFindReplaceEngine::RangeEnumerator {
 public:
  static constexpr uint32_t kDifferenceMarkers = 0x1f;
  static constexpr uint32_t kInlineMarker = 1u << 3;
  explicit QxTextFindRangeEnumerator(IQxTextPaneAccess& pane) : m_pane(pane) {}
  QxFindReplaceEngine::Range next_range(const QxFindReplaceEngine::Range& searched, bool search_up) override;

 private:
  IQxTextPaneAccess& m_pane;
  int32_t m_inline = -1;  // has_inline_differences, asked once
};

// The pane's find (action 0 find, 1 replace, 2 mark all, 3 replace all;
// the options' search-up flag as direction) and find again (action 0 in
// the given direction; nothing, and 0, while the options were never
// filled). The engine runs over the pane's text enumerator and the four
// adapters; its match becomes the selection. 0, or the code (1000 or more)
// of the enumerator, the compilation, the search or a failed read.
[[nodiscard]] int32_t qx_text_pane_find(IQxTextPaneAccess& pane, const QxFindReplaceEngine::SOptions& options,
                                        int32_t action, QxFindReplaceEngine::SSearchState& state);
[[nodiscard]] int32_t qx_text_pane_find_again(IQxTextPaneAccess& pane, const QxFindReplaceEngine::SOptions& options,
                                              bool search_backwards, QxFindReplaceEngine::SSearchState& state);
