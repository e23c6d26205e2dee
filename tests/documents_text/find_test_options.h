#pragma once
// The options of a find or replace as the tests give them: match case on,
// filled, the other flags off.
#include "documents/text/doc_text_find_replace.h"

namespace find_test {

inline QxFindReplaceEngine::SOptions options(const char* find, const char* replace = "", bool regular = false) {
  QxFindReplaceEngine::SOptions o;
  o.text_to_find = QelDescStr(find);
  o.text_to_replace = QelDescStr(replace);
  o.match_case = true;
  o.regular_expression = regular;
  o.valid = true;
  return o;
}

}  // namespace find_test
