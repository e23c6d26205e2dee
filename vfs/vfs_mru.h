#pragma once
// Most-recently-used lists: the sources a user opened, newest first, bounded
// and without duplicates, and a sorted set that merges the lists of several
// groups (the history of sessions, for example).
//
// TQxMRUList<T> is the list of any element type. An element type plugs in by
// specialising QxMRUElementTraits<T> with
//   struct Options { ... };   // the comparison options the list keeps
//                             // (empty when the type needs none)
//   static bool same(const T& a, const T& b, const Options& options);
// The remembered URL SQxBivaneRecentUrl is the type of the URL lists, texts
// (QelDescStr) the type of text lists; the operations on one URL list and on
// the merged set are the static members of SQxRecentUrlListOps, which the
// options model's record of the lists of one document type, SQxBivaneMRU
// (options/records/options_mru.h), derives from, so that they are its
// operations. Filling windows from a list is the GUI library's
// (vfs/gui/vfs_mru_window.h). Their XML is in vfs/vfs_mru_xml.h.
//
// The lists belong to the GUI thread (settings and windows) and take no lock.
// Allocation failures throw std::bad_alloc.
#include <cstdint>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_rbtree.h"
#include "vfs/vfs_object_model.h"

template <class T>
struct QxMRUElementTraits;

template <class T, class Traits = QxMRUElementTraits<T>>
class TQxMRUList {
 public:
  using Options = typename Traits::Options;
  using Node = CQELListNode<T>;
  using iterator = CQELListIterator<T>;

  // The maximum of every list the settings keep.
  static constexpr int32_t kDefaultMaximum = 16;

  // The default maximum; not explicit, so that records holding lists can
  // be value-initialised with {} (the settings' dictionaries make their
  // values so).
  TQxMRUList() : TQxMRUList(kDefaultMaximum) {}
  // A maximum below 1 counts as 1.
  explicit TQxMRUList(int32_t maximum, const Options& options = Options())
      : m_options(options), m_maximum(maximum < 1 ? 1 : maximum) {}

  // The adding rule: an element the same as the new one (the first from the
  // head) is removed; without one, and when trim is asked for, the oldest
  // elements go while the count is at or above the maximum. A copy of the
  // new element then becomes the first. An element already listed thus moves
  // to the front without trimming, and a new one never leaves more than the
  // maximum.
  void add(const T& element, bool trim) {
    iterator found = m_elements.end();
    for (iterator it = m_elements.begin(); !it.is_end(); ++it) {
      if (Traits::same(*it, element, m_options)) {
        found = it;
        break;
      }
    }
    // The copy is made first, so that a failed allocation changes nothing.
    Node* node = m_elements.new_node(element);
    if (!found.is_end()) {
      m_elements.erase(found);
    } else if (trim) {
      while (count() >= m_maximum && !m_elements.is_empty()) m_elements.erase(m_elements.last());
    }
    m_elements.prepend_node(node);
  }
  // Appends a copy at the end (the oldest place) without any check and
  // gives it back (list readers append a new element, then read into it).
  T& push_back(const T& element) { return m_elements.push_back(element)->value; }
  void clear() { m_elements.clear(); }

  int32_t count() const { return static_cast<int32_t>(m_elements.count()); }
  bool is_empty() const { return m_elements.is_empty(); }
  int32_t maximum() const { return m_maximum; }
  // Takes effect at the next addition of a new element; below 1 counts as 1.
  void set_maximum(int32_t maximum) { m_maximum = maximum < 1 ? 1 : maximum; }
  const Options& options() const { return m_options; }
  void set_options(const Options& options) { m_options = options; }

  // From the newest to the oldest.
  iterator begin() const { return m_elements.begin(); }
  iterator end() const { return m_elements.end(); }
  // The newest element, or null.
  const T* first() const { return m_elements.is_empty() ? nullptr : &m_elements.head()->value; }
  // The oldest element, or null.
  const T* last() const { return m_elements.is_empty() ? nullptr : &m_elements.tail()->value; }
  // The elements, newest first, for the readers and writers of plain lists.
  const CQELList<T>& elements() const { return m_elements; }

 private:
  CQELList<T> m_elements;
  Options m_options;
  int32_t m_maximum;
};

// --- Texts --------------------------------------------------------------------------------------

// Texts are the same when QelDescStr::compare under the list's options
// finds them equal: the case mode, and whether a text that begins with a
// listed one counts as it. Both 0 (exact comparison) by default.
template <>
struct QxMRUElementTraits<QelDescStr> {
  struct Options {
    int32_t case_mode = 0;
    int32_t prefix = 0;
  };
  static bool same(const QelDescStr& a, const QelDescStr& b, const Options& options) {
    return a.compare(b, options.case_mode, options.prefix != 0) == 0;
  }
};

using QxRecentTextList = TQxMRUList<QelDescStr>;

// --- Remembered URLs ----------------------------------------------------------------------------

// One remembered URL: the URL (may be null) and the date of its last use.
struct SQxBivaneRecentUrl {
  // The undefined date of a remembered URL: every bit of the value set.
  static QelDateTime undefined_date();

  QxUrlPtr url;
  QelDateTime date = undefined_date();
};

// Two URLs are the same entry when their display strings are equal: by the
// platform's file-name rule (case-sensitive here) when both carry the
// capability of local names (0x800), exactly otherwise. Two nulls are the
// same; a null differs from any URL.
bool qx_recent_urls_same(const IQxDCVFSUrl* a, const IQxDCVFSUrl* b);
// The three-way order that goes with that sameness: a null first, then the
// display strings compared under the same rule.
int32_t qx_compare_recent_urls(const IQxDCVFSUrl* a, const IQxDCVFSUrl* b);

template <>
struct QxMRUElementTraits<SQxBivaneRecentUrl> {
  struct Options {};
  static bool same(const SQxBivaneRecentUrl& a, const SQxBivaneRecentUrl& b, const Options&) {
    return qx_recent_urls_same(a.url.get(), b.url.get());
  }
};

using QxRecentUrlList = TQxMRUList<SQxBivaneRecentUrl>;

// --- The merged set -----------------------------------------------------------------------------

// A three-way comparison of two dates (negative, 0, positive).
using QxMRUDateComparison = int (*)(const QelDateTime& a, const QelDateTime& b);

// Oldest first; the undefined date (any NaN) is older than every date and
// equal to itself, so that a set keeps one order with undefined dates too.
int qx_mru_dates_oldest_first(const QelDateTime& a, const QelDateTime& b);
// The reverse: newest first, undefined dates last.
int qx_mru_dates_newest_first(const QelDateTime& a, const QelDateTime& b);

// One entry of a merged set: a URL, its date and the name of the group the
// entry came from.
struct SQxMRUSetEntry {
  QxUrlPtr url;
  QelDateTime date = SQxBivaneRecentUrl::undefined_date();
  QelDescStr tag;
};

// The entries of several lists, ordered by the date comparison given at
// creation and then by URL (qx_compare_recent_urls); an entry of the same
// date and the same URL as one already there is not kept twice. A
// red-black tree.
class QxMRUMergedSet {
 public:
  struct Order {
    QxMRUDateComparison dates;
    int compare(const SQxMRUSetEntry& a, const SQxMRUSetEntry& b) const;
  };
  using Tree = QelRBTree<SQxMRUSetEntry, Order>;
  using iterator = Tree::iterator;

  // A null comparison means qx_mru_dates_oldest_first.
  explicit QxMRUMergedSet(QxMRUDateComparison dates);

  // False when the entry was there already (the set unchanged).
  bool insert(const SQxMRUSetEntry& entry);
  uint32_t count() const { return m_tree.count(); }
  bool is_empty() const { return m_tree.is_empty(); }
  void clear() { m_tree.clear(); }
  // Smallest first.
  iterator begin() const { return m_tree.begin(); }
  iterator end() const { return m_tree.end(); }

 private:
  Tree m_tree;
};

// --- Operations on URL lists --------------------------------------------------------------------

// The operations on one URL list and on merged sets; as the base of the
// options model's SQxBivaneMRU they are that record's operations
// (SQxBivaneMRU::add, newest_folder, ...).
struct SQxRecentUrlListOps {
  // Inserts with trimming when the entry has a URL that may be remembered
  // (IQxDCVFSUrl::is_mru_eligible: not no_mru, auto_delete or transient,
  // never a memory URL); otherwise nothing, without error.
  static void add(QxRecentUrlList& list, const SQxBivaneRecentUrl& entry);
  // The list's adding rule (TQxMRUList::add) without the eligibility test.
  static void insert(QxRecentUrlList& list, const SQxBivaneRecentUrl& entry, bool trim);
  // Appends at the end without any check.
  static void push_back(QxRecentUrlList& list, const SQxBivaneRecentUrl& entry);
  // The folder of the newest entry's URL (its parent); null when the list
  // is empty, its newest entry has no URL or the URL has no parent (a
  // root; the thread's description is then cleared). Browse dialogs start
  // there.
  static QxUrlPtr newest_folder(const QxRecentUrlList& list);

  // Inserts every entry of the list, newest first, into the set with the
  // tag.
  static void merge_into(QxMRUMergedSet& set, const QxRecentUrlList& list, const QelDescStr& tag);
  // Nothing when the target is at or above its maximum; otherwise appends
  // (push_back) the set's entries in its order, those whose tag equals the
  // given one exactly (every entry when tag is null), until the target
  // reaches its maximum.
  static void copy_from_set(QxRecentUrlList& target, const QxMRUMergedSet& set, const QelDescStr* tag);
};
