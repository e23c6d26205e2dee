#pragma once
// A find-and-replace pane held in memory: a UTF-8 text with a selection,
// marked lines and differences, implementing every interface the engine
// needs. Headless runs of the engine (tests, fuzzing, batch tools) use it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "documents/text/doc_text_find_replace.h"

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
