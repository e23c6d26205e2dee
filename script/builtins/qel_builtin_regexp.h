#pragma once
// Regular-expression objects of scripts ("RegExp") over the foundation's
// regular expressions, the subjects they search (strings and scriptable
// text enumerators, searched in place), and the searches that the RegExp and
// String methods share.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_text_enumerator.h"
#include "script/qel_interpret_object.h"
#include "script/qel_stack.h"

class QelInterpreterInstance;

class QelJavaScriptRegExp : public QelInterpretObject {
 public:
  // The class factory's instance (the RegExp prototype): the empty pattern,
  // as new RegExp() makes it, compiled when it is first searched (every
  // interpreter makes one; most never search it).
  QelJavaScriptRegExp();
  explicit QelJavaScriptRegExp(QelInterpretRuntime& runtime) : QelInterpretObject(runtime) {}

  QelDescStr get_class_name() const override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  // Parses the flags and compiles the source; a SyntaxError is raised on
  // the stack when either is refused (code 2017).
  void compile(int32_t& code, QelInterpretStack& stack, const QelDescStr& source, const QelDescStr& flags);
  // The same source and flags, compiled again.
  void copy_from(int32_t& code, QelInterpretStack& stack, const QelJavaScriptRegExp& other);
  // "/source/flags", the source's unescaped slashes escaped.
  QelDescStr to_text() const;
  // The compiled pattern, the prototype's empty one compiled on first use.
  Qel::RegularExpression& searched_pattern() {
    if (m_empty_pending) compile_empty_pattern();
    return pattern;
  }

  bool global = false;
  bool ignore_case = false;
  bool multiline = false;
  double last_index = 0;
  double end_index = std::numeric_limits<double>::infinity();
  QelDescStr source;
  Qel::RegularExpression pattern;
  // Group 0 and the capture groups of the last successful search.
  Qel::RegularExpression::Results ranges;

 private:
  void compile_empty_pattern();
  bool m_empty_pending = false;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptRegExp);
};

// What a search runs over: a string (searched as UTF-16 through a string
// enumerator that shares its buffer) or a scriptable text enumerator.
class QelRegExpSubject {
 public:
  // ToString of any value but a scriptable text enumerator; false with the
  // code set when the conversion fails.
  [[nodiscard]] bool assign(int32_t& code, QelInterpretStack& stack, const QelVariant& value);
  void assign_string(const QelDescStr& text);

  // False for a text whose encoding is not a Unicode one: nothing matches.
  bool searchable() const noexcept { return m_searchable; }
  uint64_t length() const noexcept { return m_length; }
  // The cursor over the subject; a string's is made when first asked for
  // (its searches read its units directly).
  TextPieceCursor& cursor();
  // The string searched, or the enumerator object.
  const QelVariant& input() const noexcept { return m_input; }
  bool is_string() const noexcept { return m_is_string; }
  const QelDescStr& string() const noexcept { return m_string; }
  // The units of [start, start + count).
  QelDescStr text(uint64_t start, uint64_t count);

 private:
  void open(QelTextEnumerator::Ptr enumerator);
  void open_cursor();

  QelVariant m_input;
  QelDescStr m_string;
  bool m_is_string = true;
  QelTextEnumerator::Ptr m_enumerator;
  std::unique_ptr<TextPieceCursor> m_cursor;
  uint64_t m_length = 0;
  bool m_searchable = true;
};

// One search of the expression over [start, end) of the subject (forward)
// or at the latest position below start down to end (backward); infinite
// bounds are the subject's ends. The match is kept in the expression's
// ranges. resolved_end receives the end bound as resolved; refused says
// that the window itself was empty or invalid. QelError of the matcher
// passes.
bool qel_regexp_search_window(QelJavaScriptRegExp& expression, QelRegExpSubject& subject, double start,
                              double end, bool backward, double* resolved_end = nullptr, bool* refused = nullptr);
// A search with the expression's own window: lastIndex to endIndex when it
// is global (lastIndex updated), the whole subject otherwise.
bool qel_regexp_search(QelJavaScriptRegExp& expression, QelRegExpSubject& subject, bool backward);
// The match array of the expression's last match over the subject.
[[nodiscard]] bool qel_regexp_match_array(int32_t& code, QelInterpretStack& stack, QelJavaScriptRegExp& expression,
                                          QelRegExpSubject& subject, QelVariant& out);
// The text of group i of the last match; false when the group took no part.
bool qel_regexp_group_text(QelJavaScriptRegExp& expression, QelRegExpSubject& subject, uint32_t group,
                           QelDescStr& out);

// The value as an expression: a RegExp object as it is, anything else made
// into a new one as `new RegExp(value)` does. holder keeps a new one alive.
[[nodiscard]] bool qel_regexp_from_value(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                         QelIGCVariant& holder, QelJavaScriptRegExp*& out);
// A new RegExp object with the RegExp prototype (adopted, in holder).
[[nodiscard]] bool qel_new_regexp(int32_t& code, QelInterpretStack& stack, QelIGCVariant& holder,
                                  QelJavaScriptRegExp*& out);

// The replacement of one match: a function is called with the matched text,
// the groups, the position and the whole text; a pattern is expanded.
// groups: slot 0 the match, 1 the text before, 2 the text after, then the
// captured groups, all strings (a group that took no part is empty, for
// the function too).
[[nodiscard]] bool qel_replacement_text(int32_t& code, QelInterpretStack& stack, const QelVariant& replace_value,
                                        const std::vector<QelDescStr>& groups, double position,
                                        const QelVariant& whole, QelDescStr& out);
// Expands "$$", "$&", "$`", "$'", "$n" and "$nn" of a replacement pattern.
void qel_expand_replace_pattern(const QelDescStr& pattern, const std::vector<QelDescStr>& groups,
                                std::u16string& out);
// Whether the value is a function that replace calls.
bool qel_is_callable(const QelVariant& value);

