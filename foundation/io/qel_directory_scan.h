#pragma once
// Directory trees and file times: QelDirectoryScan enumerates a directory
// tree into a tree of ALFindFileData records under size and wildcard name
// filters; qel_wildcard_match is its name matcher; qel_compare_file_times
// compares two modification times with the tolerances folder comparison
// needs (two-second FAT precision, fixed shifts such as daylight saving).
// QelFileSystem::copy (declared in qel_os.h) is defined here too.
//
// Links: a linked folder is listed as an entry of its own but never
// descended, so a scan never leaves the tree it started in nor loops.
#include <cstdint>
#include <memory>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/io/qel_os.h"
#include "foundation/core/qel_tree_node.h"

// Wildcard match of a whole name, on UTF-16 code units and case-sensitive:
// "?" is exactly one unit, "*" any run of units (none included); every other
// unit matches itself. Any number of "*" may appear.
[[nodiscard]] bool qel_wildcard_match(const char16_t* name, size_t name_length, const char16_t* pattern, size_t pattern_length);
// The same on strings of any encoding (compared as UTF-16).
[[nodiscard]] bool qel_wildcard_match(const QelDescStr& name, const QelDescStr& pattern);

class QelDirectoryScan {
 public:
  using Node = QelListTreeNode<ALFindFileData>;

  // Size filter kinds.
  static constexpr uint32_t kAtLeast = 1;  // sizes from bound A
  static constexpr uint32_t kAtMost = 2;   // sizes up to bound B
  static constexpr uint32_t kExactly = 3;  // size B
  static constexpr uint32_t kBetween = 4;  // sizes from A to B

  // An entry of the pattern list.
  struct SPattern {
    QelDescStr pattern;  // UTF-16
    uint32_t exclude = 0;  // 1 exclude, 0 include
    bool directory = false;  // applies to directories rather than files
  };

  // An empty tree: a root node holding a cleared record, no root path, no
  // filters.
  QelDirectoryScan();
  // The root path is kept without its trailing separator ("/" stays).
  explicit QelDirectoryScan(const QelDescStr& root_path);
  QelDirectoryScan(const QelDirectoryScan&) = delete;
  QelDirectoryScan& operator=(const QelDirectoryScan&) = delete;
  ~QelDirectoryScan();

  // A new root path and an empty tree; the filters stay.
  void start(const QelDescStr& root_path);
  // Frees the entries found: an empty tree again.
  void clear();

  // Appends a pattern; turns on name filtering of directories or of files.
  void add_pattern(const QelDescStr& text, uint32_t exclude, bool directory);
  // Sets the size filter (kind 1 to 4 with its bounds) and turns it on.
  void set_size_filter(uint32_t kind, uint32_t bound_a, uint32_t bound_b);

  // Enumerates from the root path into the root node. Depth 0: the root's
  // own entry; 1: its children; 2: also grandchildren; and so on. The first
  // failure of the file system is returned; what was found so far stays.
  [[nodiscard]] QelError scan(int32_t depth);
  // Whether an entry passes the size and name filters.
  [[nodiscard]] bool accepts(const ALFindFileData& record) const;
  // The paths the tree holds: each file, and each directory that has no
  // entries below it (empty, not descended, or a linked folder) as itself.
  // After a scan of depth 0 the root's own entry is the root path.
  void collect_file_paths(CQELList<QelDescStr>& out) const;

  Node& root_node() { return *m_root; }
  const Node& root_node() const { return *m_root; }
  const QelDescStr& root_path() const { return m_root_path; }
  const CQELList<SPattern>& patterns() const { return m_patterns; }

  // The filters, set by the caller.
  bool size_filter_on = false;
  bool filter_directories_by_name = false;
  bool filter_files_by_name = false;
  uint32_t size_filter_kind = kAtLeast;
  uint32_t size_bound_a = 0;
  uint32_t size_bound_b = 0;

 private:
  [[nodiscard]] QelError scan_directory(const QelDescStr& path, Node& parent, int32_t depth);
  [[nodiscard]] QelError scan_root_entry();
  void collect(const Node& node, const QelDescStr& path, CQELList<QelDescStr>& out) const;

  std::unique_ptr<Node> m_root;
  QelDescStr m_root_path;
  CQELList<SPattern> m_patterns;
  bool m_root_is_entry = false;  // the last scan had depth 0
};

// File-time comparison modes and their names: 0 "" (none), 1 "exact",
// 2 "fixed-diff", 3 "any-multiple-diff".
namespace QelFileTimeMode {
constexpr uint32_t none = 0;
constexpr uint32_t exact = 1;
constexpr uint32_t fixed_diff = 2;
constexpr uint32_t any_multiple_diff = 3;
}  // namespace QelFileTimeMode

// The empty text for a mode of 4 or more.
QelDescStr qel_file_time_mode_name(uint32_t mode);
[[nodiscard]] bool qel_file_time_mode_from_name(const QelDescStr& text, uint32_t& mode);

// -1 when the first time (shifted by its offset) is earlier, 1 when later, 0
// when they count as equal: closer than 1e-11 day (two seconds more with the
// FAT flag); in mode 2 also when they lie the period apart; in mode 3 also
// when they lie a whole number of periods apart, up to one day.
int qel_compare_file_times(const QelDateTime& time1, const QelDateTime& time2, uint32_t mode, uint32_t period_seconds,
                           int32_t offset1_seconds, int32_t offset2_seconds, bool fat_precision);
