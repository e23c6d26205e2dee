#pragma once
// Remembered URLs and their lists in XML, the item of every list of recently
// used files and folders in the settings.
//
// One entry is an element (named by its owner; "item" in the lists) with
// the child element "url" holding the URL object (its "class" attribute,
// then the URL's own members; nothing when the entry has no URL) and the
// attribute "date", written always and in every mode as sixteen
// hexadecimal digits (the undefined date sixteen F), the only form the
// reader takes back.
//
// Readers answer 0, QEL_ERR_XML_NODE when the entry's element is absent, or
// QEL_ERR_BAD_FORMAT (an absent "date", with the thread's description
// cleared; a malformed date; a "url" of a class that cannot be created or
// is no URL class, the entry keeping its URL) or the first other failure's
// code.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_mru.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

// The URL first: an absent "url" element, or one without "class", leaves
// the entry without a URL. Then the mandatory "date".
int32_t read_recent_url(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                        SQxBivaneRecentUrl& entry);
int32_t write_recent_url(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         const SQxBivaneRecentUrl& entry, uint32_t mode);

// The list form of records (xml/xml_record_list.h) with read_recent_url and
// write_recent_url for the items. The reader empties the list and appends
// every item of the file, more than the list's maximum too: reading never
// trims (the next addition of a new URL does). The writer goes from the
// newest entry to the oldest; an empty list writes nothing.
int32_t read_recent_url_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                             QxRecentUrlList& list, const QelDescStr& item_name);
int32_t write_recent_url_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                              const QxRecentUrlList& list, uint32_t mode, const QelDescStr& item_name);

// What a round trip keeps, as record descriptions compare it: URLs by
// their own equality (two nulls the same), remembered entries by URL and
// date to the bit, lists entry by entry in order.
template <>
struct xml_members::Same<QxUrlPtr> {
  static bool of(const QxUrlPtr& a, const QxUrlPtr& b) { return a.get() == b.get() || (a && b && a->equals(b.get())); }
};
template <>
struct xml_members::Same<SQxBivaneRecentUrl> {
  static bool of(const SQxBivaneRecentUrl& a, const SQxBivaneRecentUrl& b) {
    return Same<QxUrlPtr>::of(a.url, b.url) && same(a.date, b.date);
  }
};
template <class T>
struct xml_members::Same<TQxMRUList<T>> {
  static bool of(const TQxMRUList<T>& a, const TQxMRUList<T>& b) { return same(a.elements(), b.elements()); }
};
