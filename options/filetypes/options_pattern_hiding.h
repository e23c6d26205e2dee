#pragma once
// The pattern-hiding detector of the ordered lists of file types and user
// converters.
//
// A pattern at a later position of a list is hidden when a pattern at an
// earlier position (an earlier entry, or earlier in the same entry) matches
// every name it matches: the earlier one always wins, so the later one
// never applies. `Qel::PatternHidingDetector` finds the hiding pairs of a
// flat list of patterns and keeps the parsed patterns, with their compiled
// matchers, across runs; `QxConfigPatternHidingDetector` flattens the
// pattern texts of the entries of a keyed list (keys "0", "1", ... in list
// order) and gives an entry's text with its hiding and hidden patterns
// between marks, which the options dialogs show in colour.
//
// The test: with every wildcard ("*", "?") and every "///" of the later
// pattern B replaced by the private-use character U+E000, the earlier
// pattern A, compiled as a case-sensitive whole-text wildcard pattern, must
// match B taken as a name, A's literal characters must all occur in B, both
// must name folders (a trailing "/") or neither, and A may have a folder
// part only when B has one (a pattern without one is tested against B's
// name part). So "*.txt" hides "readme.txt" and "src/*.txt", "*.t?t" hides
// "*.txt", "?" hides "*", and "src/*.txt" does not hide "*.txt".
//
// Used on the GUI thread only; no lock.
#include <cstdint>
#include <functional>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_name_pattern.h"
#include "xml/xml_config.h"

namespace Qel {

class PatternHidingDetector {
 public:
  // The text of one pattern in the flat list, and the cache's key.
  using PatternText = QelDescStrE<QelEncoding::utf16>;

  // One parsed pattern.
  struct SPatternProperties {
    // The pattern without its trailing "/" and without a leading "///"
    // before a name that has no other "/".
    QelDescStr pattern;
    // pattern with every "?", then every "*", then every "///" replaced by
    // U+E000.
    QelDescStr normalised;
    // Index just after the last "/" of pattern; -1 without a folder part.
    int32_t name_start = -1;
    // Index just after the last "/" of normalised (0 when none); -1 when
    // the pattern has no folder part.
    int32_t normalised_name_start = -1;
    // The pattern ended with "/": it names folders.
    bool folder_only = false;
    // The distinct code points of pattern other than "*" and "?", in
    // ascending order (UTF-16).
    QelDescStr literals;
    // Empty until the pattern is first tested as the hiding side; then
    // pattern alone, whole-text, case-sensitive, compiled on first match.
    QelPatternList matcher;
    // Looked up by the current run.
    bool used = true;

    // Fills every member but the matcher from the pattern (backslashes
    // already turned into "/").
    void parse(const QelDescStr& text);
    // Whether this pattern, earlier in the list, hides other. Compiles this
    // pattern's matcher on its first use; a pattern that does not compile
    // throws its QelError.
    bool hides(const SPatternProperties& other);
  };

  // Indexes into the flat list; hiding is the smaller.
  struct SHidingPair {
    uint32_t hiding = 0;
    uint32_t hidden = 0;
    friend bool operator==(const SHidingPair&, const SHidingPair&) = default;
  };

  using Cache = CQELDictionary<PatternText, SPatternProperties>;

  PatternHidingDetector();

  // Empties out and fills it with every hiding pair of the patterns: for
  // each pattern i that is neither hidden nor empty, every later pattern
  // that i hides, in order. A hidden pattern is still tested against every
  // earlier pattern that is not settled, so it can be in several pairs; an
  // empty pattern takes no part. At the end the cache holds exactly the
  // patterns this run looked up.
  void find_hiding_pairs(const IArrayConst<PatternText>& patterns, CombStorage<SHidingPair>& out);

  // The cached properties of the pattern (every "\" read as "/"), parsed
  // when new, marked used; valid until the cache is pruned at the end of
  // the run.
  SPatternProperties& get_properties(const QelDescStr& pattern);

  const Cache& cache() const noexcept { return m_cache; }

 private:
  Cache m_cache;
};

}  // namespace Qel

// The detector over one keyed list of the options (file types or user
// converters), whose entries the callbacks read.
class QxConfigPatternHidingDetector : public Qel::PatternHidingDetector {
 public:
  // The display name of an entry (none: no entry under that number), into
  // out; an empty text for none.
  using EntryNameCallback = std::function<QelDescStr&(QelDescStr& out, IQxConfigurationObject* entry)>;
  // The pattern text of an entry, into out; an empty text for none and for
  // an entry that takes no part (an inactive one).
  using EntryPatternsCallback = std::function<QelDescStr&(QelDescStr& out, IQxConfigurationObject* entry)>;
  // The plain text made safe for the result's mark-up, into out.
  using EscapeCallback = std::function<QelDescStr&(QelDescStr& out, const QelDescStr& text)>;
  // The mark before (opening) or after a pattern that hides, is hidden or
  // both, given the hiding pattern and its entry's name and the hidden
  // pattern and its entry's name, into out.
  using MarkCallback = std::function<QelDescStr&(QelDescStr& out, bool is_hiding, bool is_hidden, bool opening,
                                                 const QelDescStr& hiding_pattern, const QelDescStr& hiding_name,
                                                 const QelDescStr& hidden_pattern, const QelDescStr& hidden_name)>;

  // Where one pattern of the flat list comes from.
  struct SPatternInfo {
    uint32_t offset = 0;   // code units into its entry's pattern text
    uint32_t length = 0;   // code units, trimmed
    int32_t entry = 0;     // the entry's number
    int32_t hidden_by = -1;  // a pattern hiding this one (the last pair's), or -1
    SQelRange hides{0, 0};   // its pairs (contiguous) in pairs(); {0, 0}: none
  };

  QxConfigPatternHidingDetector() = default;
  QxConfigPatternHidingDetector(const QxConfigPatternHidingDetector&) = delete;
  QxConfigPatternHidingDetector& operator=(const QxConfigPatternHidingDetector&) = delete;
  ~QxConfigPatternHidingDetector() = default;

  // Borrows the list (it must outlive its use here) and keeps the
  // callbacks, then builds. Without a list the last build's patterns,
  // ranges and pairs are emptied (the cache stays).
  void set_config(QxConfig* list, EntryNameCallback entry_name, EntryPatternsCallback entry_patterns,
                  EscapeCallback escape, MarkCallback mark);

  // Recomputes the patterns, their records, the entries' ranges and the
  // pairs from the list as it is now (entries "0" to the member count less
  // one); nothing without a list. Each entry's text is split at ";", LF and
  // CR, each piece trimmed, empty ones skipped. A pattern that does not
  // compile throws its QelError, for the dialog that asked.
  void build();

  // The entry's current pattern text, escaped, with every pattern that
  // hides or is hidden between an opening and a closing mark; separators
  // and blanks stay as they are. Offsets come from the last build: an
  // entry outside it gives its escaped text without marks, and a text that
  // has become shorter since is never read past its end.
  QelDescStr describe_hidden(uint32_t entry);
  // The same for a key: a decimal number, else QelError QEL_ERR_INCONSISTENT.
  QelDescStr describe_hidden(const QelDescStr& key);

  // The last build.
  const CombStorage<PatternText>& patterns() const noexcept { return m_patterns; }
  const CombStorage<SPatternInfo>& infos() const noexcept { return m_infos; }
  const FixedStorageS<SQelRange>& entry_ranges() const noexcept { return m_entry_ranges; }
  const CombStorage<SHidingPair>& pairs() const noexcept { return m_pairs; }

 private:
  // The callback's text of the entry under that number (none when absent).
  QelDescStr entry_text(const EntryNameCallback& callback, uint32_t entry);

  QxConfig* m_list = nullptr;
  EntryNameCallback m_entry_name;
  EntryPatternsCallback m_entry_patterns;
  EscapeCallback m_escape;
  MarkCallback m_mark;
  CombStorage<PatternText> m_patterns;
  CombStorage<SPatternInfo> m_infos;
  FixedStorageS<SQelRange> m_entry_ranges;
  CombStorage<SHidingPair> m_pairs;
};

// The entry callbacks of a file-type list (SQxBivaneFileTypesOptions): the
// label, and the patterns of an active file type (an empty text for an
// inactive one, for none and for an object of another class).
QelDescStr& qx_file_type_entry_name(QelDescStr& out, IQxConfigurationObject* entry);
QelDescStr& qx_file_type_entry_patterns(QelDescStr& out, IQxConfigurationObject* entry);
