#pragma once
// The most-recently-used lists of one document type: the sources the user
// opened per role of a comparison (ancestor, left, right, result) and for
// views of one source, and the texts last searched for and used as
// replacements in the find dialog.
//
// The list type, the remembered URL and the operations on one URL list
// (SQxBivaneMRU::add, insert, newest_folder, ...) come from the file system
// (vfs/vfs_mru.h, SQxRecentUrlListOps); SQxBivaneMRU derives from them, so
// that they are its operations. Windows are filled from a URL list by the
// file system's GUI library (vfs/gui/vfs_mru_window.h, fill_window).
//
// XML: the record's element holds the URL lists "url0" (ancestor), "url1"
// (left), "url2" (right), "url3" (result) and "url_single", each with
// "item" elements and left out when empty, then "find_replace" (always
// written) with the lists "find_mru" (find entries) and "replace_mru"
// (texts). Lists are written newest first and read back in document order
// without trimming. The find dialog's six flags are not written.
//
// Used on the GUI thread only; no lock.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "options/records/options_app_records.h"
#include "vfs/vfs_mru.h"
#include "vfs/vfs_mru_xml.h"
#include "xml/xml_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"

// Find entries are the same when their texts are equal exactly; the kind of
// the search is not compared (the one added replaces the one listed).
template <>
struct QxMRUElementTraits<SQxBivaneFindEntry> {
  struct Options {};
  static bool same(const SQxBivaneFindEntry& a, const SQxBivaneFindEntry& b, const Options&) {
    return a.text.compare(b.text) == 0;
  }
};

using QxFindEntryList = TQxMRUList<SQxBivaneFindEntry>;

// The find dialog's texts and last choices for one document type.
struct SQxBivaneFindReplaceMRU {
  QxFindEntryList find_mru;
  QxRecentTextList replace_mru;
  // Not written: they live as long as the configuration.
  bool match_whole_word = false;
  bool match_case = false;
  bool search_up = false;
  bool wrap_around = true;
  bool selection_only = false;
  bool within_differences = false;

  template <class V>
  void visit_members(V& v);
};

// A URL list of "item" elements (vfs/vfs_mru_xml.h), as a member.
template <class V>
void recent_url_list(V& v, const char16_t* name, QxRecentUrlList& list) {
  v.custom(
      list,
      [name, &list](XmlSerializer& serializer, XmlSerializer::Node* element) {
        return read_recent_url_list(serializer, element, QelDescStr(name), list, QEL_STR(u"item"));
      },
      [name, &list](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return write_recent_url_list(serializer, element, QelDescStr(name), list, mode, QEL_STR(u"item"));
      });
}

struct SQxBivaneMRU : SQxRecentUrlListOps {
  // Role indexes of a comparison's sources.
  static constexpr int32_t kLeftRole = 0;
  static constexpr int32_t kRightRole = 1;
  static constexpr int32_t kAncestorRole = 2;
  static constexpr int32_t kResultRole = 3;

  QxRecentUrlList ancestor;  // "url0"
  QxRecentUrlList left;      // "url1"
  QxRecentUrlList right;     // "url2"
  QxRecentUrlList result;    // "url3"
  QxRecentUrlList single;    // "url_single": views of one source
  SQxBivaneFindReplaceMRU find_replace;

  template <class V>
  void visit_members(V& v) {
    recent_url_list(v, u"url0", ancestor);
    recent_url_list(v, u"url1", left);
    recent_url_list(v, u"url2", right);
    recent_url_list(v, u"url3", result);
    recent_url_list(v, u"url_single", single);
    v.record(u"find_replace", find_replace, xml_members::Presence::kept);
  }

  // The list of the role: without a role the single list; 0 left, 1 right,
  // 2 ancestor, 3 result. Another index throws QelError QEL_ERR_INCONSISTENT
  // "unhandled role in SQxBivaneMRU".
  QxRecentUrlList& for_role(int32_t role, bool role_given);
  const QxRecentUrlList& for_role(int32_t role, bool role_given) const;

  // Remembers the URL, dated now, in the role's list (SQxBivaneMRU::add:
  // URLs that may not be remembered change nothing). A null URL adds
  // nothing; a bad role throws as for_role does, also then.
  void add_url(int32_t role, bool role_given, const QxUrlPtr& url);

  // The same operation on each of the five source lists in turn: ancestor,
  // left, right, result, single.
  template <class Operation>
  void for_each_source_list(Operation&& operation) {
    for (QxRecentUrlList* list : {&ancestor, &left, &right, &result, &single}) operation(*list);
  }
  template <class Operation>
  void for_each_source_list(Operation&& operation) const {
    for (const QxRecentUrlList* list : {&ancestor, &left, &right, &result, &single}) operation(*list);
  }

  // The record as the named element below parent (write_mru into it, every
  // member when write_everything is set); 0 or the first failure's code.
  // The element name comes before the parent, as the dictionaries of the
  // settings file call it.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool write_everything) const;
  // Opens the named element (QEL_ERR_XML_NODE when absent, returned as it
  // is) and reads it with read_mru; a success code other than 0 becomes 0.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);
};

// The members of the record in the element (empty name: the parent).
// Readers answer QEL_ERR_XML_NODE when the element is absent, the code of
// the first list that fails otherwise (QEL_ERR_BAD_FORMAT for an item
// without a mandatory member), the lists read before it keeping what they
// read. An absent "find_replace" leaves that record as it was.
inline constexpr auto& write_mru = xml_members::write_forced_record<SQxBivaneMRU>;
inline constexpr auto& read_mru = xml_members::read_record<SQxBivaneMRU>;

// "find_mru", the find entries, then "replace_mru", the texts; the six
// flags live in memory only. The texts read before a failing item stay.
template <class V>
void SQxBivaneFindReplaceMRU::visit_members(V& v) {
  xml_members::record_list<read_find_entry, write_find_entry>(v, u"find_mru", find_mru);
  v.custom(
      replace_mru,
      [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
        CQELList<QelDescStr> texts;
        const int32_t code = read_string_list(serializer, element, QEL_STR(u"replace_mru"), texts, QEL_STR(u"item"));
        replace_mru.clear();
        for (const QelDescStr& text : texts) replace_mru.push_back(text);
        return code;
      },
      [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return write_string_list(serializer, element, QEL_STR(u"replace_mru"), replace_mru.elements(), mode,
                                 QEL_STR(u"item"));
      });
  v.unstored(u"match_whole_word", match_whole_word);
  v.unstored(u"match_case", match_case);
  v.unstored(u"search_up", search_up);
  v.unstored(u"wrap_around", wrap_around);
  v.unstored(u"selection_only", selection_only);
  v.unstored(u"within_differences", within_differences);
}

// The lists of older settings files: a string list of URL texts ("item"
// elements; absent: nothing) added to the URL list from the last text to
// the first, the i-th text (from 1) dated now minus i days, by
// SQxBivaneMRU::add: the file's order stays (first text newest), URLs that
// may not be remembered are dropped, duplicates collapse and the maximum
// holds. Each text becomes a URL through the file-system registry, whose
// error for a text no plug-in takes is thrown.
int32_t read_old_mru_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          QxRecentUrlList& list);
// An old "most_recently_used" form (the element named, empty: the parent):
// its lists "file0", "file1", "file2" and "file3" go into the ancestor,
// left, right and result lists. QEL_ERR_XML_NODE when the element is absent.
int32_t import_old_mru(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                       SQxBivaneMRU& record);
