#pragma once
// Finding items of a folder document by name (wildcards or a regular
// expression), marking them and renaming them on one side, with the
// replacement's $-substitutions.
#include <cstdint>
#include <vector>

#include "documents/folders/doc_folder_jobs.h"

// What the find-and-replace dialog fills: the texts and its flags (the
// folder search does not read search_up).
struct SQxFolderSearchCriteria {
  QelDescStr find;
  QelDescStr replace;
  bool whole_word = false;
  bool match_case = false;
  bool search_up = false;
  bool wrap = false;
  bool regular_expression = false;
  bool selection_only = false;
  bool within_differences = false;
};

namespace folder_search {
struct Range {
  uint64_t start;
  uint64_t count;
};
// The replacement with "$&" (the whole match), "$`" (the name before it),
// "$'" (after it), "$1".."$99" (the groups) and "$$" (a dollar) expanded;
// groups[0] is the whole match (none: the whole name).
QelDescStr expand_replacement(const QelDescStr& pattern, const QelDescStr& name, const std::vector<Range>& groups);
}  // namespace folder_search
