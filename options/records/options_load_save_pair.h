#pragma once
// The pair of filter lists that documents apply when they load sources and
// when they save results: the "filters" member of the shared documents
// options and of a text file type.
//
// XML: the pair's element holds the child "loading" and the child
// "saving", each written and read by its list itself. Both children are
// optional: a list begins every load by emptying itself and an absent
// child leaves it empty.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/filetypes/options_filter_options.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_serializer.h"

struct SQxBivaneLoadSavePair {
  // Two new empty filter lists.
  SQxBivaneLoadSavePair();
  // Two new lists, each assigned from the other's (names, flags, counter
  // and cloned filters).
  SQxBivaneLoadSavePair(const SQxBivaneLoadSavePair& other);
  // Each list assigned from the other's, the pair keeping its own list
  // objects (a missing one is made first; a missing source empties it).
  SQxBivaneLoadSavePair& operator=(const SQxBivaneLoadSavePair& other);
  // Releases saving, then loading (the members' reverse order).
  ~SQxBivaneLoadSavePair() = default;

  void assign(const SQxBivaneLoadSavePair& other) { *this = other; }
  // From another pair: each list assigned from the other's, then the
  // other's lists cleared. From itself: nothing.
  void take(SQxBivaneLoadSavePair& other);
  // Both lists cleared (members dropped, counters back to 0).
  void clear();
  // Both lists fully equal (collection equality).
  bool operator==(const SQxBivaneLoadSavePair& other) const;
  // Each list's comparison in the mode (mode 1: the filters compared
  // without their activations).
  bool compare(const SQxBivaneLoadSavePair& other, int32_t mode) const;
  // The first filter, in key order, of the loading list (from_loading) or
  // of the saving list whose name is the text; none when there is none.
  QelSerializableSmartPtr<QxBivaneFilterOptions> find_filter(const QelDescStr& name, bool from_loading) const;
  // Adds the standard XML converters that are missing: "pretty-print-xml"
  // (mode 0) to the loading list and "compact-xml" (mode 1) to the saving
  // list, each under the list's next key, made by the registered maker
  // (none: QelError QEL_ERR_INCONSISTENT).
  void ensure_xml_filters();

  // Filters run on sources when they are loaded ("loading").
  QelSerializableSmartPtr<QxBivaneFilterList> loading;
  // Filters run on results when they are saved ("saving").
  QelSerializableSmartPtr<QxBivaneFilterList> saving;
};

// Whether two filter lists differ on their active filters (the active
// filters in order, compared by their class equality): how documents tell
// that their converters changed.
bool qx_filter_lists_differ(QxConfig& first, QxConfig& second);

// Opens the element (its failure is returned, QEL_ERR_XML_NODE when it is
// absent), then lets loading read itself from "loading" and saving from
// "saving"; an absent child leaves its list empty. An item of a list that
// lacks a member it requires (QEL_ERR_XML_NODE from the list) fails the
// pair with QEL_ERR_BAD_FORMAT; another code of QEL_ERR_FIRST up is
// returned at once. A list that is missing is skipped.
int32_t read_load_save_pair(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                            SQxBivaneLoadSavePair& pair);
// Begins the element, lets each list save itself under its name (a
// non-zero mode forces every member) and ends the element; the first
// failing code is returned with the element left open.
int32_t write_load_save_pair(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             const SQxBivaneLoadSavePair& pair, uint32_t mode);

// Script members of a pair: "loading" and "saving", each the list itself;
// assigning a collection to one assigns it into the list.
extern const SQelTypeDescription qx_type_load_save_pair;
