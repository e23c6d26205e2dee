#pragma once
// A find-and-replace pane held in memory: a UTF-8 text with a selection,
// marked lines and differences, implementing every interface the engine
// needs. Headless runs of the engine (tests, fuzzing, batch tools) use it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "documents/text/doc_text_find_panes.h"
#include "documents/text/doc_text_find_replace.h"
#include "foundation/io/qel_user_interface.h"

class QxFindReplaceMemoryPane final : public QxFindReplaceEngine::Notifier,
                                      public QxFindReplaceEngine::Replacer,
                                      public QxFindReplaceEngine::Selection,
                                      public QxFindReplaceEngine::RangeEnumerator {
 public:
  using Range = QxFindReplaceEngine::Range;
  explicit QxFindReplaceMemoryPane(std::string text);
  ~QxFindReplaceMemoryPane();
  QxFindReplaceMemoryPane(const QxFindReplaceMemoryPane&) = delete;
  QxFindReplaceMemoryPane& operator=(const QxFindReplaceMemoryPane&) = delete;

  QelTextEnumerator& text();
  const std::string& bytes() const;

  // Notifier
  void on_found() override { events.push_back("found"); }
  void on_passed_end() override { events.push_back("passed end"); }
  void on_count(uint64_t count) override { events.push_back("count " + std::to_string(count)); }
  void on_back_at_start() override { events.push_back("back at start"); }
  // Replacer
  int32_t replace(const Range& range, const QxFindReplaceEngine::SOptions& options,
                  const Qel::RegularExpression::Results* groups, int64_t& new_end) override;
  void mark_line(int64_t position) override;
  void begin_replace_all() override { ++replace_all_brackets; }
  void end_replace_all() override { --replace_all_brackets; }
  int64_t position_before(int64_t position) override { return position > 0 ? position - 1 : 0; }
  // Selection
  bool get_selection_after(int64_t bound, Range& out, bool& ends_after) override;
  void get_selection(Range& out) override { out = selection; }
  void set_selection(const Range& range) override { selection = range; }
  // RangeEnumerator: the first difference that overlaps what remains, in
  // the direction.
  Range next_range(const Range& remaining, bool search_up) override;

  Range selection{0, 0};
  std::vector<Range> differences;   // ascending, disjoint
  std::set<int64_t> marked_lines;   // 0-based line numbers
  std::vector<std::string> events;  // notifier calls
  int replace_all_brackets = 0;     // open begin_replace_all brackets
  bool read_only = false;           // replacements are refused (QEL_ERR_NOT_SUPPORTED)

 private:
  class Text;
  QelSmartPtr<Text> m_enumerator;
};

// A text pane held in memory for the pane adapters (doc_text_find_panes.h):
// the text of a QxFindReplaceMemoryPane with a selection, line markers,
// in-line highlights, an undo-action count and the status texts shown.
// Lines end with "\n"; positions are bytes.
class QxTextMemoryPane final : public IQxTextPaneAccess {
 public:
  // The status texts, emphasised ones followed by " !".
  class StatusLog final : public VqUserInterface {
   public:
    void set_status(const wxString& text, bool emphasised) override;
    std::vector<std::string> log;
  };

  explicit QxTextMemoryPane(std::string text) : memory(std::move(text)) {}
  const std::string& text() const { return memory.bytes(); }

  void get_selection(int64_t& start, int64_t& length) override;
  void set_selection(int64_t start, int64_t end) override;
  void go_to_position(int64_t position) override { selection_start = selection_end = position; }
  int64_t position_before(int64_t position) override { return position > 0 ? position - 1 : 0; }
  void begin_undo_action() override;
  void end_undo_action() override { --open_actions; }
  void add_marker(int64_t line, int32_t marker) override;
  int64_t line_from_position(int64_t position) override;
  int64_t position_from_line(int64_t line) override;
  int64_t find_marked_line(int64_t line, uint32_t mask, bool forwards) override;
  uint32_t markers_of_line(int64_t line) override;
  bool has_inline_highlight(int64_t position) override { return highlighted.count(position) != 0; }
  QxBivaneTextDocument* document() override { return nullptr; }
  int32_t pane_index() override { return 3; }
  VqUserInterface* user_interface() override { return ui; }
  // The following text of the memory pane.
  int32_t create_text_enumerator(QelTextEnumerator::Ptr& out) override;
  // Refused (QEL_ERR_NOT_SUPPORTED) unless editable; the selection follows
  // the edit.
  int32_t replace_text(int64_t start, int64_t length, const QelDescStr& replacement) override;
  bool has_inline_differences() override { return inline_differences; }

  // Highlights [start, end).
  void highlight(int64_t start, int64_t end);

  QxFindReplaceMemoryPane memory;
  StatusLog status;
  VqUserInterface* ui = &status;
  int64_t selection_start = 0;
  int64_t selection_end = 0;
  std::map<int64_t, uint32_t> markers;  // by line
  std::set<int64_t> highlighted;
  bool editable = true;
  bool inline_differences = true;
  int undo_actions = 0;  // begin_undo_action calls
  int open_actions = 0;  // begun and not ended
  int replacements = 0;  // replace_text calls
};
