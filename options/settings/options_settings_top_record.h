#pragma once
// The settings top record: the application-wide members that the root
// "configuration" of the settings file carries besides the keyed
// collections. They are members of QxClientConfiguration; these functions
// read and write them, the configuration's member reader and writer calling
// them with the root and an empty element name, so that the scalars become
// attributes of the root and the records and lists its children.
//
// The members, in the order they are written and read:
//   "version"                          attribute; read with the default 1
//                                      (the load sets 6 afterwards), always
//                                      written
//   "default_session_name"             attribute; kept when absent, always
//                                      written
//   "environment_options"              record, kept when absent
//   "languages_options"                record, kept when absent
//   "app_options"                      record, kept when absent
//   "options_handling"                 record, kept when absent
//   "shared_documents_options"         record, kept when absent
//   "patch_import_mru"                 list of remembered URLs
//   "open_merge_dlg_lu"                record, kept when absent
//   "zph_mru"                          list of remembered URLs
//   "file_types_last_dir"              attribute; kept, always written
//   "converters_last_dir"              attribute; kept, always written
//   "guid"                             attribute; kept, always written
//   "ignore_line_changes_matching_mru" list of texts
//   "ignore_line_changes_covered_mru"  list of texts
//   "filter_lines_mru"                 list of texts
//   "ignore_columns_mru"               list of texts
//   "layout"                           record, kept when absent
//   "scripts_settings"                 attribute; "{}" when absent, left out
//                                      in mode 0 when it is exactly "{}"
// Lists are "item" elements; the reader empties a list first, so a list
// absent from the file reads empty, and keeps every item it reads (more
// than 16 too); an empty list writes nothing. No member is mandatory: an
// absent record is no error, while an error inside one (a record without
// one of its mandatory members, a malformed value) stops the reading with
// its code, the members read before it keeping their new values.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "xml/xml_serializer.h"

class QxClientConfiguration;
// The members described once (options_settings_top_members.h): the reader,
// both passes of the writer, the copy and the equality walk it.
struct SQxSettingsTopRecord;

// Reads the members from the element (below parent; an empty name: parent
// itself): 0, the element's absence (QEL_ERR_XML_NODE), or the first
// member's error.
int32_t read_settings_top_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, QxClientConfiguration& configuration);
// What write_settings_top_record writes: the attributes, the child
// records and lists, or both.
inline constexpr uint32_t kTopRecordAttributes = 1;
inline constexpr uint32_t kTopRecordChildren = 2;
inline constexpr uint32_t kTopRecordAll = kTopRecordAttributes | kTopRecordChildren;

// Writes the members into the element (begun below parent; an empty name:
// parent itself, which is then left open for its owner), those of the
// parts asked for, each kind in the table's order. Mode 0 leaves out the
// members equal to their defaults where their writers skip defaults;
// another mode writes everything. 0 or the first failing member's code,
// the members after it not written. The owner of a streamed root writes
// the attributes first, so that the start tag is complete before the
// children and the document streams, and the children after its own.
int32_t write_settings_top_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const QxClientConfiguration& configuration,
                                  uint32_t mode, uint32_t parts = kTopRecordAll);

// Every member of the table taken from the other configuration: scalars and
// lists copied, records assigned into this configuration's own objects.
void copy_settings_top_record(QxClientConfiguration& to, const QxClientConfiguration& from);
// Every member of the table the same in both (records by their equality;
// remembered URLs by URL and date; the layout by its described members).
bool settings_top_records_equal(const QxClientConfiguration& a, const QxClientConfiguration& b);

// The most-recently-used push of the lists of texts: an empty text changes
// nothing; otherwise the first entry equal to the text without regard to
// case goes, the text (with its own case and encoding) becomes the head,
// and when the list then holds more than 16 entries its last one goes (only
// that one: a longer list read from a file stays as long).
void push_recent_text(CQELList<QelDescStr>& list, const QelDescStr& text);

// The length up to which push_recent_text lets a list grow.
inline constexpr uint32_t kRecentTextListMaximum = 16;
