#pragma once
// What the folder document decides about its sources and its kinds before
// any tree is built: whether a side's source can be compared as a folder
// tree, how sides' items are matched by name, which document kinds compare
// or merge, and the columns each side shows. The folder document builds on
// these; they need no document themselves.
#include <cstdint>

#include "documents/folders/doc_managed_objects.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

class QxApp;
class SQxBivaneSharedDocumentsOptions;
class SSourceCachedInformation;
class VqUserInterface;

namespace folder_document {

// Document kinds: 3 two-way comparison, 4 three-way comparison, 5 two-way
// merge, 6 three-way merge (1, 2 and 7 are the other documents' kinds).
bool is_comparison_only_kind(int32_t kind);
// The kind after switching to comparison only, or to merging: 1, 2 and 7
// give 1 or 2; 3 and 5 give 3 or 5; 4 and 6 give 4 or 6; 0 stays 0 (and
// any other value stays as it is).
int32_t switched_kind(int32_t kind, bool comparison_only);

// Toolbar and menus of the document's page.
QelDescStr toolbar_name();
// "fnFoldersComparisonOptionsMenu" for kinds 3 to 6, else empty.
QelDescStr options_menu_name(int32_t kind);
QelDescStr export_menu_name();

// Columns of the folder viewer (the sort column numbers): the result (5) and
// the remaining actions (6) only on the output side, the change count (7)
// on every side but the output; nothing on a side the document does not use.
bool side_has_column(int32_t column, int32_t side, bool side_used);

// The match key of a side object: the name of a file-system tree object,
// else none (false: an empty key matches nothing).
bool match_key(const QxObjectPtr& object, QelDescStr& key, void* data);
// The key in Unicode normalisation form D, upper-cased when names compare
// without case; a key the normaliser refuses (a lone surrogate, from a name
// whose bytes are not UTF-8) stays as it is, so it matches only itself.
QelDescStr normalised_match_key(const QelDescStr& key, bool compare_names_sensitively);
// The normalised key of a side object; data points to the bool
// "compare names sensitively" (null: sensitively).
bool normalised_match_key_of(const QxObjectPtr& object, QelDescStr& key, void* data);

// Whether a side's source can be compared as a folder tree: its one source
// prepared (a failure is the result), its effective URL's file system able
// to list folders (else 1023 "This system does not support listing
// folders"), the cache's folder check (a failure, 1033 while the file
// system has not answered, is the result); a source without URL or a folder
// gives 0, anything else 1040 "The path $0 does not point to a folder".
QelSavedError check_folder_source(QxApp* application, SQxBivaneSharedDocumentsOptions& shared,
                                  SSourceCachedInformation& cache, VqUserInterface* ui);

// The pace of the document's flushes of pending work during its idle
// polls: it fires when more time than its period has gone by since its last
// firing (at first since its construction): 1000 ms before the first
// firing, 200 ms after. The clock is monotonic milliseconds, injectable for
// tests (null: the steady clock).
class FlushThrottle {
 public:
  using Clock = int64_t (*)(void* data);
  static constexpr int64_t kFirstPeriod = 1000;
  static constexpr int64_t kPeriod = 200;

  explicit FlushThrottle(Clock clock = nullptr, void* data = nullptr);
  // True, and the time stored, when the period has gone by.
  bool fire();
  bool has_fired() const { return !m_first; }

 private:
  int64_t now() const;

  Clock m_clock;
  void* m_data;
  bool m_first = true;
  int64_t m_last;
};

}  // namespace folder_document
