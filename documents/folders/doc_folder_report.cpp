// The folder reports and the folder patch: serialize_output's formats 3
// to 5, the report body, the item elements, the sub-reports of file items
// through the job driver, the icons and the statistics of a scope.
#include "documents/folders/doc_folder_report.h"

#include <cstring>
#include <unordered_set>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_export_options.h"
#include "documents/doc_folder_text_report.h"
#include "documents/doc_kind.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folder_presentation.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/folders/doc_fsp_feeder.h"
#include "foundation/core/qel_encoding.h"
#include "documents/doc_app.h"
#include "documents/doc_realize.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_escape.h"
#include "options/records/options_encoding.h"
#include "options/sets/options_all_documents.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_user_settings.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite_text.h"

namespace {

using Doc = QxBivaneFoldersDocument;
using Ctxt = QxBivaneFoldersDocument::SReportGenerationCtxt;
using Stats = QxComparisonStatistics;
using Policy = SQxFoldersWritePolicy;
constexpr bool kForce = true;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }

const char16_t* const kRoleKeys[4] = {u"left", u"right", u"ancestor", u"result"};

// Null stands for anything no report can tell of: a position without a node, an item already
// removed from the tree, or an object of another type. The walks below skip such a position rather
// than fail.
QxFolderDiffTreeObject* folder_node(const QxObjectTreeIterator& position) {
  if (!position.node || position.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
}

// Every position the iterator yields after a clone of it, to the visitor:
// 0, or the walk's code.
template <class Visitor>
int32_t walk_scope(QxBivaneFoldersDocument::ItemIterator& iterator, VqUserInterface* ui, Visitor&& visit) {
  // The walk runs on a clone so that the caller's iterator keeps its place. export_folder_report
  // relies on this: one iterator serves the name check, the details and the statistics in turn.
  QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> walk = iterator.clone();
  for (;;) {
    QxObjectTreeIterator at;
    const int32_t moved = walk->next(ui, at);
    if (qel_is_error(moved)) return moved;
    if (at.at_end()) return QEL_OK;
    const int32_t visited = visit(at);
    // Only an error code from the visitor ends the walk; any other value goes on to the next
    // position. The caller sees the visitor's code and the walk's own in the same way, so a
    // visitor that stops for a reason of its own has to leave that reason in a captured variable.
    if (qel_is_error(visited)) return visited;
  }
}

std::string utf8_of(const QelDescStr& text) { return std::string(text.to_wx_string().ToUTF8()); }

// The last component of a side's root URL, as the patch headers start with.
QelDescStr root_name(const SSourceDescription& source) {
  QelDescStr shown;
  if (source.url) source.url->get_display_string(shown);
  const wxString text = shown.to_wx_string();
  // Trailing slashes go first, else the last component would be empty: "/data/old/" becomes
  // "/data/old" and gives "old". The length test keeps a lone "/" from being trimmed to nothing,
  // and a text without a slash is taken whole.
  wxString trimmed = text;
  while (trimmed.length() > 1 && trimmed.EndsWith(wxT("/"))) trimmed.RemoveLast();
  const int slash = trimmed.Find('/', true);
  return QelDescStr(slash == wxNOT_FOUND ? trimmed : trimmed.Mid(static_cast<size_t>(slash) + 1));
}

// The patch options an item document writes with: a copy whose sides are
// left and right where the given options chose none (the text patch needs
// two sides), the sides also kept for the report's own tests.
QelSerializableSmartPtr<QxBivaneDocumentExportOptions> patch_options_with_sides(
    QxBivaneDocumentExportOptions* given, int32_t& source, int32_t& target) {
  source = 0;
  target = 1;
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> used(given);
  auto* patch = dynamic_cast<QxBivaneDocumentUnixPatchExportOptions*>(given);
  // Options of another type, or none at all, come back as they were given, with source 0 and
  // target 1 still set for the caller.
  if (!patch) return used;
  // Only the three input sides can be patched between. Any other value, such as the output side 3,
  // counts as no choice and the default stays: with last_source -1 and last_target 2, the patch
  // goes from 0 to 2.
  const auto chosen = [](int32_t role) { return role >= 0 && role < 3; };
  if (chosen(patch->last_source)) source = patch->last_source;
  if (chosen(patch->last_target)) target = patch->last_target;
  if (chosen(patch->last_source) && chosen(patch->last_target)) return used;
  // The sides are filled in on a clone, since the given options belong to the caller and must not
  // keep a choice nobody made.
  auto* copy = dynamic_cast<QxBivaneDocumentUnixPatchExportOptions*>(patch->clone());
  if (!copy) return used;
  copy->last_source = source;
  copy->last_target = target;
  used = copy;
  return used;
}

// A C0 control other than the tab, the line feed and the carriage return:
// XML cannot hold it, not even as a reference.
// What of a name XML cannot hold, not even as a reference: a C0 control but
// the tab, the line feed and the carriage return, or one of the code points
// outside XML's characters (a lone surrogate, U+FFFE, U+FFFF).
enum class XmlUnwritable { none, control, other };

// The first character found decides the answer, so a name holding both kinds is reported by
// whichever comes first. U+007F and the controls from U+0080 to U+009F pass, as XML 1.0 allows
// them.
XmlUnwritable xml_unwritable(const QelDescStr& text) {
  for (const wxUniChar c : text.to_wx_string()) {
    const uint32_t value = c.GetValue();
    if (value < 0x20 && c != '\t' && c != '\n' && c != '\r') return XmlUnwritable::control;
    if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF) return XmlUnwritable::other;
  }
  return XmlUnwritable::none;
}

// The refusal of a report for a name found unwritable (what) in it.
QelError unwritable_name(const QelDescStr& name, XmlUnwritable what) {
  const bool control = what == XmlUnwritable::control;
  return QelError(QEL_ERR_NOT_SUPPORTED,
                  control ? QEL_STR(u"the name of $0 holds a control character, which XML cannot hold")
                          : QEL_STR(u"the name of $0 holds a character, which XML cannot hold"),
                  name);
}

}  // namespace

// --- work counters ---------------------------------------------------------------------------

namespace folder_report {

// Both jobs that make item reports, the one in export_folder_report and the patch job in
// serialize_output, call this on their plan before the job starts. kReportGeneration, which
// generate_item_sub_report counts, is among the four kinds.
void enable_report_kinds(SQxFoldersWritePolicy& statistics) {
  for (const int32_t kind : {Policy::kConvertText, Policy::kContentComparison, Policy::kMetadataComparison,
                             Policy::kReportGeneration})
    statistics.set_allowed(kind, true);
}

// An item counts once, whatever its number of sides, while the bytes of its three input sides are
// added up; the output side is left out. With 100 bytes left, 120 bytes right and a deleted
// ancestor, the kind gains one item and 220 bytes.
void count_item_work(SQxFoldersWritePolicy& statistics, int32_t kind, const SQxFileMetaData metadata[4]) {
  statistics.count(kind);
  for (int32_t side = 0; side < 3; ++side) {
    const SQxFileMetaData& record = metadata[side];
    if ((record.mask & SQxFileMetaData::kDeleted) && record.deleted) continue;
    // A side whose size is unknown or negative adds nothing. Without the test, -1 would turn into
    // 18446744073709551615 bytes in the unsigned cast and ruin the estimate.
    if (!(record.mask & SQxFileMetaData::kSize) || !(record.size >= 0)) continue;
    statistics.add_bytes(kind, static_cast<uint64_t>(static_cast<int64_t>(record.size)));
  }
}

// The attribute values may point into held, so held has to stay alive until write_attributes
// returns. That is why both arrays live here and outline_name_attributes only fills them.
int32_t write_outline_name(XmlSerializer& serializer, XmlSerializer::Node* element, const SQxFileMetaData& metadata) {
  QelDescStr held[2];
  XmlSerializer::LeafAttribute attributes[3];
  size_t count = 0;
  const int32_t code = outline_name_attributes(metadata, held, attributes, count);
  return qel_is_error(code) ? code : write_attributes(serializer, element, attributes, count);
}

int32_t write_attributes(XmlSerializer& serializer, XmlSerializer::Node* element,
                         const XmlSerializer::LeafAttribute* attributes, size_t count) {
  using XMLite::detail::from_utf8;
  int32_t code = QEL_OK;
  // The first failing write ends the loop and its code is returned; later attributes are not
  // tried. A count of 0 writes nothing and succeeds.
  for (size_t index = 0; index < count && !qel_is_error(code); ++index)
    code = serializer.write_attribute(element, from_utf8(attributes[index].name), from_utf8(attributes[index].value));
  return code;
}

// Fills out with at most three attributes, in the order filename, is-folder, file-type, and sets
// count to the number filled. Each one appears only if the metadata has it. The file name's value
// is a view into held[0], so the caller must keep held for as long as it uses out.
int32_t outline_name_attributes(const SQxFileMetaData& metadata, QelDescStr held[2],
                                XmlSerializer::LeafAttribute out[3], size_t& count) {
  count = 0;
  // A view of the string's own bytes, not a copy: it is good only while that string lives and
  // stays unchanged.
  const auto bytes = [](const QelDescStr& text) {
    return std::string_view(reinterpret_cast<const char*>(text.get_data()), text.byte_length());
  };
  // Callers of this function look at a code and expect no exception, so those thrown while the
  // strings are built are turned into codes here.
  try {
    if (metadata.mask & SQxFileMetaData::kPath) {
      // Named as the full report names it (write_report_side): each invalid
      // sequence as U+FFFD. No invalid sequence holds a "/" (a name's bytes
      // that are no UTF-8 are lone surrogates, one a byte), so the name's own
      // are those of the path's last component: only the name is looked at.
      const QelDescStr name = metadata.path.get_name(true);
      // A name of ASCII alone (most are) holds no invalid sequence.
      bool ascii = name.get_encoding() == QelEncoding::utf16;
      const uint8_t* units = name.get_data();
      // The name is read as 16-bit units, two bytes at a time, through memcpy because the buffer
      // is a plain byte pointer. "a.txt" is looked at from offsets 0, 2, 4, 6 and 8. The first
      // unit of 0x80 or more ends the scan, and a name in another encoding never enters it and
      // goes to the replacement.
      for (uint64_t at = 0; ascii && at + 1 < name.byte_length(); at += 2) {
        uint16_t unit = 0;
        std::memcpy(&unit, units + at, 2);
        ascii = unit < 0x80;
      }
      QelDescStr readable;
      uint32_t replaced = 0;
      if (!ascii) qel_replace_invalid_sequences(readable, name, QelDescStr(u"\uFFFD"), &replaced);
      // When the replacement was skipped or found nothing, replaced is 0 and the name itself is
      // converted; readable must not be used then, as the skipped case leaves it empty.
      held[0] = XMLite::detail::to_utf8(replaced ? readable : name);
      out[count++] = {"filename", bytes(held[0])};
    }
    if (metadata.mask & SQxFileMetaData::kIsFolder) out[count++] = {"is-folder", metadata.is_folder ? "yes" : "no"};
    if (const std::string_view type = file_type_value(metadata); !type.empty()) out[count++] = {"file-type", type};
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    return QEL_ERR_NO_MEMORY;
  } catch (const QelError& error) {
    return error.code();
  }
  return QEL_OK;
}

// An empty view means an ordinary file or folder, and both users of this function, the outline's
// attribute and write_file_type, take it as a sign to write no file-type at all.
std::string_view file_type_value(const SQxFileMetaData& metadata) {
  if (metadata.special_kind() == SQxFileMetaData::kNotSpecial) return {};
  return SQxFileMetaData::special_name(metadata.special);
}

// The full report's way to the same attribute that outline_name_attributes adds to the outline.
// Both ask file_type_value, so the two reports spell a type alike. Having nothing to write is a
// success.
int32_t write_file_type(XmlSerializer& serializer, XmlSerializer::Node* element, const SQxFileMetaData& metadata) {
  const std::string_view type = file_type_value(metadata);
  if (type.empty()) return QEL_OK;
  return serializer.write_string(element, QEL_STR(u"file-type"), XMLite::detail::from_utf8(type), kForce);
}

// True for a present folder side whose content could not be listed. The range test comes first
// because side is both an array index and a shift count.
bool side_unlisted(const SFolderItemDiffStatus& status, int32_t side) {
  if (status.error_state.code() != QEL_ERR_LIST_FOLDER || side < 0 || side >= folder_status::kSides) return false;
  if (!status.identities.present[side] || !status.identities.is_folder[side]) return false;
  // Each bit stands for a side: a mask of 5 (binary 101) names sides 0 and 2, so side 1 is not
  // blamed. A mask of 0 names no side in particular, and then each present folder side of the item
  // counts as unlisted.
  return status.unlisted_sides == 0 || (status.unlisted_sides & (1u << side)) != 0;
}

// Used for the outline only. The full report puts the same error code into its copy of the side's
// metadata and lets the metadata's own writer produce the record.
int32_t write_listing_error(XmlSerializer& serializer, XmlSerializer::Node* side_element) {
  return write_code_record(serializer, side_element, QEL_STR(u"in-error"), QEL_ERR_LIST_FOLDER, kForce ? 1 : 0);
}

// Replaces the names in the first two header lines of one file's patch and copies all else byte
// for byte. With first_name "old/src/a.c", the line "--- /tmp/a.c", a tab and a date becomes "---
// old/src/a.c" with the same tab and date.
std::string rename_patch_headers(const std::string& patch, const std::string& first_name,
                                 const std::string& second_name) {
  // The first two header lines: "--- " and "+++ " (unified), "*** " and
  // "--- " (context); the name runs up to the tab before the date.
  std::string out;
  out.reserve(patch.size() + 64);
  size_t at = 0;
  int32_t renamed = 0;
  while (at < patch.size()) {
    size_t end = patch.find('\n', at);
    // The end lies one past the line feed, so each line keeps its own ending, and a last line
    // without one ends at the end of the text. The patch is thus joined again without a byte
    // gained or lost.
    end = end == std::string::npos ? patch.size() : end + 1;
    std::string line = patch.substr(at, end - at);
    // Once two headers are renamed, no line is looked at any more. This matters because a removed
    // line whose text starts with "-- " also begins with "--- " in the body of a patch, and it
    // must stay as it is.
    if (renamed < 2) {
      const bool unified_first = renamed == 0 && line.rfind("--- ", 0) == 0;
      const bool context_first = renamed == 0 && line.rfind("*** ", 0) == 0;
      // The second header is "+++ " in a unified patch and "--- " in a context patch. Since
      // renamed must already be 1 here, the "--- " that opens a unified patch is not mistaken for
      // it.
      const bool second = renamed == 1 && (line.rfind("+++ ", 0) == 0 || line.rfind("--- ", 0) == 0);
      if (unified_first || context_first || second) {
        const size_t tab = line.find('\t', 4);
        // What follows the name is kept from the tab on. A header without a tab has no date, so
        // only its line feed, if it has one, is put back after the new name.
        const std::string rest =
            tab == std::string::npos ? std::string(line.back() == '\n' ? "\n" : "") : line.substr(tab);
        line = line.substr(0, 4) + (renamed == 0 ? first_name : second_name) + rest;
        ++renamed;
      }
    }
    out += line;
    at = end;
  }
  return out;
}

}  // namespace folder_report

// --- the context -------------------------------------------------------------------------------

QxBivaneFoldersDocument::SReportGenerationCtxt::SReportGenerationCtxt(QxBivaneFoldersDocument* document_in,
                                                                     int32_t main, int32_t sub,
                                                                     QxBivaneDocumentExportOptions* options,
                                                                     QxBivaneDocumentExportOptions* sub_options,
                                                                     SJobPlan* plan)
    : document(document_in),
      main_format(main),
      sub_report_format(sub),
      export_options(options),
      sub_report_options(sub_options),
      job(plan) {}

// True when the report points at the icons in the application's folder instead of carrying copies:
// with access mode 1, or with XML options that ask for no artwork. Without options the icons are
// copied. prepare_icons and get_icon_path both ask this, so the paths written agree with where the
// icons are.
bool QxBivaneFoldersDocument::SReportGenerationCtxt::icons_referenced() const {
  if (export_options && export_options->get_access_mode() == 1) return true;
  const auto* xml = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
  return xml && !xml->generate_artwork;
}

namespace {
// The folder the application keeps its icons in. The slash is added only if the application's
// directory does not end in one already; without a document or an application the path is just the
// icons folder's relative name.
QelDescStr icons_folder_path(QxBivaneFoldersDocument* document) {
  QxApp* application = document ? document->context() : nullptr;
  QelDescStr path = application ? application->get_application_directory() : QelDescStr();
  if (!path.is_empty() && !path.to_wx_string().EndsWith(wxT("/"))) (void)path.append(QEL_STR(u"/"));
  (void)path.append(QelDescStr(folder_report::kIconsFolder));
  return path;
}
}  // namespace

// Settles where the report finds its icons before any item names one. Referenced icons need no
// file at all; otherwise the output is opened and the icons are copied one by one. The first
// failure ends it, and the caller then withdraws what was already written.
QelSavedError QxBivaneFoldersDocument::SReportGenerationCtxt::prepare_icons(VqUserInterface* ui) {
  if (icons_referenced()) {
    icons_base = make_local_url(icons_folder_path(document), false);
    return ok();
  }
  icons_base = base_url;
  const QelSavedError opened = open_output(ui);
  if (qel_is_error(opened.code())) return opened;
  for (const char16_t* icon : folder_report::kIcons) {
    const QelSavedError copied = copy_icon(QelDescStr(icon), ui);
    if (qel_is_error(copied.code())) return copied;
  }
  return ok();
}

QelSavedError QxBivaneFoldersDocument::SReportGenerationCtxt::copy_icon(const QelDescStr& name, VqUserInterface* ui) {
  QelDescStr source_path = icons_folder_path(document);
  (void)source_path.append(QEL_STR(u"/"));
  (void)source_path.append(name);
  const QxUrlPtr source = make_local_url(source_path, false);
  QxUrlPtr target;
  const QelSavedError located = get_url_for(name, target);
  if (qel_is_error(located.code())) return located;
  if (!source || !target) return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"no URL for icon $0"), name));
  // This call has to come before the copy, which writes onto the target. If it fails, the target
  // has not been touched.
  const QelSavedError aside = before_writing(target, ui);
  if (qel_is_error(aside.code())) return aside;
  const QelError copied = IQxDCFileSystem::copy_file(source, target, 3, false, ui, 0);
  if (qel_is_error(copied.code())) return QelSavedError(copied);
  // The copy yields only an error value, so the new file is bound through its URL before its
  // attributes can be set. A target that cannot be bound right after the copy is reported as a
  // failure.
  QelSmartPtr<IQxDCFileSystemItem> item = target->bind();
  if (!item) return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"Could not open $0"), name));
  return QelSavedError(item->set_attributes(0x2000000, 0x2000000, nullptr));
}

// The text that goes into the report for an icon: the full path in the application's folder when
// icons are referenced, else a name relative to the report, so that the report and its copies can
// be moved together.
QelDescStr QxBivaneFoldersDocument::SReportGenerationCtxt::get_icon_path(const QelDescStr& name) const {
  if (icons_referenced()) {
    QelDescStr path = icons_folder_path(document);
    (void)path.append(QEL_STR(u"/"));
    (void)path.append(name);
    return path;
  }
  return get_relative_name(name);
}

QelDescStr QxBivaneFoldersDocument::SReportGenerationCtxt::get_side_icon(const SFolderItemDiffStatus& status,
                                                                       int32_t side) {
  // The range test guards the index. A side out of range gets the same icon as a file.
  const bool folder = side >= 0 && side < 4 && status.identities.is_folder[side];
  return get_icon_path(QelDescStr(folder ? folder_report::kIcons[1] : folder_report::kIcons[0]));
}

// --- one item ----------------------------------------------------------------------------------

namespace {

// The side element of a report item (its status, icon, recency and change
// count, then the side's file metadata).
int32_t write_report_side(Doc& document, Ctxt& context, XmlSerializer& serializer, XmlSerializer::Node* item_node,
                          QxFolderDiffTreeObject* object, int32_t side, bool visible) {
  // The status is read through the object without a test, so the caller must have made sure there
  // is one. write_report_item does so by asking get_item_status first and leaving when it gives
  // nothing.
  const SFolderItemDiffStatus& status = object->status->item;
  XmlSerializer::Node* element = nullptr;
  int32_t code = serializer.begin_element(item_node, QelDescStr(kRoleKeys[side]), &element);
  if (qel_is_error(code)) return code;
  // An item the hiding rules suppress still gets its side elements, but no status on them. A
  // visible side has one only if its colour says something: index 1 gives "difference", while 0
  // (normal) and 7 (unknown) write none.
  if (visible) {
    int32_t summary = 0, colour = 0;
    document.get_side_state(status, side, summary, colour);
    if (colour != 0 && colour != 7)
      code = serializer.write_string(element, QEL_STR(u"status"), folder_presentation::colour_index_name(colour),
                                     kForce);
    if (qel_is_error(code)) return code;
  }
  const bool present = status.identities.present[side] != 0;
  // The plain-text report needs few facts of a side, so the branch writes the change count, the
  // name attributes and a listing error, then ends the element and returns. Icons, recency and the
  // remaining metadata are left out.
  if (context.outline) {
    if (present)
      code = serializer.write_string(element, QEL_STR(u"diff-count"),
                                     document.column_text(object, side, folder_presentation::kChangeCount), kForce);
    if (!qel_is_error(code)) code = folder_report::write_outline_name(serializer, element, status.metadata[side]);
    if (!qel_is_error(code) && folder_report::side_unlisted(status, side))
      code = folder_report::write_listing_error(serializer, element);
    if (qel_is_error(code)) return code;
    serializer.end_element(element);
    return QEL_OK;
  }
  if (present) {
    code = serializer.write_string(element, QEL_STR(u"icon"), context.get_side_icon(status, side), kForce);
    // Recency is worked out over all sides of the item, with the time shifts of the comparison
    // applied, and then compared with the side being written. When no side stands out, both stay
    // kNoSide and neither attribute is written.
    int32_t least = folder_status::kNoSide, most = folder_status::kNoSide;
    find_least_and_most_recent_sides(status.metadata, least, most, document.item_context().shifts);
    if (!qel_is_error(code) && side == most) code = serializer.write_bool(element, QEL_STR(u"most-recent"), true, kForce);
    if (!qel_is_error(code) && side == least)
      code = serializer.write_bool(element, QEL_STR(u"least-recent"), true, kForce);
    if (!qel_is_error(code))
      code = serializer.write_string(element, QEL_STR(u"diff-count"),
                                     document.column_text(object, side, folder_presentation::kChangeCount), kForce);
    if (qel_is_error(code)) return code;
  }
  // A name that is no valid text (bytes of another encoding) is shown with
  // U+FFFD in place of each undecodable sequence: XML holds only text.
  SQxFileMetaData shown = status.metadata[side];
  if (shown.mask & SQxFileMetaData::kPath) {
    QelDescStr readable;
    uint32_t replaced = 0;
    qel_replace_invalid_sequences(readable, shown.path.get_path(), QelDescStr(u"\uFFFD"), &replaced);
    // Only the copy gets the readable name. The item's own path must keep its original bytes,
    // since it is the name by which the file is found.
    if (replaced) shown.path = CQELFileName(readable);
  }
  // A folder side whose content could not be listed says so as a side
  // whose metadata could not be read does (unless it holds an error of its
  // own): its "in-error" child holds the listing error's code.
  if (shown.error.code() == QEL_OK && folder_report::side_unlisted(status, side))
    shown.error = QelSavedError(QelError(QEL_ERR_LIST_FOLDER));
  code = shown.write(serializer, QelDescStr(), element, kForce, true);
  if (!qel_is_error(code)) code = folder_report::write_file_type(serializer, element, shown);
  // On an error the element stays open. That is harmless to the caller's logic because the code
  // travels up and fails the whole report.
  if (qel_is_error(code)) return code;
  serializer.end_element(element);
  return QEL_OK;
}

}  // namespace

// Writes one item below parent. A file's element is ended at once, but a folder's stays open and
// goes on the stack, so that the items inside it can be written into it; the caller ends it when
// the walk leaves the folder. An item without a status writes nothing and leaves the stack as it
// was, which counts as success.
QelSavedError QxBivaneFoldersDocument::write_report_item(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                                         const QxObjectTreeIterator& position,
                                                         std::vector<SXmlFolderStackEntry>& stack,
                                                         SReportGenerationCtxt& context) {
  QxFolderDiffTreeObject* object = folder_node(position);
  QxFolderItemNode* node = object ? get_item_status(object, true, false) : nullptr;
  if (!node) return ok();
  const SFolderItemDiffStatus& status = node->item;
  XmlSerializer::Node* element = nullptr;
  int32_t code = serializer.begin_element(parent, QEL_STR(u"item"), &element);
  if (qel_is_error(code)) return failed(code);
  if (context.outline) {
    const bool visible = item_passes_hiding_rules(object);
    serializer.flush_element(element);
    // The ancestor stands between left and right, and a two-way comparison has no ancestor element
    // at all. The full report below keeps the same order.
    for (const int32_t side : {0, 2, 1}) {
      if (side == 2 && !is_three_way()) continue;
      code = write_report_side(*this, context, serializer, element, object, side, visible);
      if (qel_is_error(code)) return failed(code);
    }
    if (status.is_folder())
      stack.push_back(SXmlFolderStackEntry{element, position});
    else
      serializer.end_element(element);
    return ok();
  }
  // The level is the number of folder elements open around the item: 0 for an item at the top, 2
  // for "a/b/c.txt". It is taken before a folder puts itself on the stack, so a folder's level
  // does not count itself.
  code = serializer.write_uint(element, QEL_STR(u"level"), static_cast<uint32_t>(stack.size()), kForce);
  // The map was filled by generate_item_sub_report in an earlier pass, under the item's path. An
  // embedded report is named by its id, a separate one by the name of its file; an item without an
  // entry has neither attribute.
  const auto found = context.sub_reports.find(status.path.get_path());
  if (!qel_is_error(code) && found != context.sub_reports.end())
    code = serializer.write_string(element, found->second.embedded ? QEL_STR(u"sub-report-id") : QEL_STR(u"sub-report"),
                                   found->second.value, kForce);
  // The result exists only in a merge, and the remaining actions only if that merge has an output
  // location as well. Both are the texts of the output side's columns, so the report says what the
  // tree shows.
  const bool merge = QxDocumentKind::is_merge(kind());
  if (!qel_is_error(code) && merge)
    code = serializer.write_string(element, QEL_STR(u"result"), column_text(object, 3, folder_presentation::kResult),
                                   kForce);
  if (!qel_is_error(code) && merge && has_url(3))
    code = serializer.write_string(element, QEL_STR(u"actions"),
                                   column_text(object, 3, folder_presentation::kRemainingActions), kForce);
  const bool visible = item_passes_hiding_rules(object);
  if (!qel_is_error(code)) code = serializer.write_bool(element, QEL_STR(u"visible"), visible, kForce);
  if (!qel_is_error(code) && visible) {
    // "unresolved" wins as long as the resolution is still a conflict. Without a conflict, an
    // action chosen for the item makes it "resolved", and no action makes it "none". A hidden item
    // gets no conflict attribute.
    const SFolderItemResolution resolution = folder_states::compute_resolution(status, item_context(), false);
    const char16_t* conflict = resolution.is_conflict()                                    ? u"unresolved"
                               : status.resolution_action.action != SQxBivaneRulesSet::kNone ? u"resolved"
                                                                                          : u"none";
    code = serializer.write_string(element, QEL_STR(u"conflict"), QelDescStr(conflict), kForce);
  }
  if (qel_is_error(code)) return failed(code);
  // The attributes are all written: the item's start tag goes out, and its
  // children go out as each ends rather than with the whole report.
  serializer.flush_element(element);
  for (const int32_t side : {0, 2, 1}) {
    if (side == 2 && !is_three_way()) continue;
    code = write_report_side(*this, context, serializer, element, object, side, visible);
    if (qel_is_error(code)) return failed(code);
  }
  if (status.is_folder()) {
    stack.push_back(SXmlFolderStackEntry{element, position});
  } else {
    serializer.end_element(element);
  }
  return ok();
}

// --- sub-reports -------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::generate_item_sub_report(const QxObjectTreeIterator& position,
                                                                SVqUserSettings* settings, VqUserInterface* ui,
                                                                SReportGenerationCtxt& context) {
  // 1.
  QxFolderDiffTreeObject* object = folder_node(position);
  // The root, whose path is empty, and folders have no report of their own. Nor has an item
  // without a status. All of these return success, so the job just goes on to the next item.
  if (!object || object->name.get_path().is_empty()) return ok();
  QxFolderItemNode* node = get_item_status(object, true, true);
  if (!node || node->item.is_folder() || object->is_folder()) return ok();
  SFolderItemDiffStatus& status = node->item;
  const uint8_t* present = status.identities.present;
  // Nor do fifos, sockets and devices: they have no contents, and opening
  // one may wait for ever or read without end.
  for (int32_t side = 0; side < kSides; ++side)
    if (present[side] && status.metadata[side].special_kind() != SQxFileMetaData::kNotSpecial)
      return ok();
  // 2.
  const auto* patch = dynamic_cast<const QxBivaneDocumentUnixPatchExportOptions*>(context.sub_report_options);
  const QxBvFoldersDiffOptions* folders = folder_options();
  // Without folder options the settings' default values decide, so the tests below need no null
  // check.
  const SFolderReportOptions defaults;
  const SFolderReportOptions& reports = folders ? folders->reports : defaults;
  // Only left and right count: an item missing from the ancestor alone is no orphan.
  const bool orphan = !present[0] || !present[1];
  if (context.sub_report_format == QxOutputFormat::unix_patch) {
    // A patch looks at its own two sides instead, which may include the ancestor. One of them is
    // enough, as the file then appears or disappears in the patch; with neither there is nothing
    // to write.
    if (!present[context.patch_source] && !present[context.patch_target]) return ok();
  } else if (orphan && !reports.generate_orphans) {
    return ok();
  }
  (void)patch;
  // 3.
  folder_report::count_item_work(context.job->statistics, Policy::kReportGeneration, status.metadata);
  // The step runs once to estimate and once to do the work. The item is counted before this return
  // in both passes, so the tests above have to give the same answer each time, and nothing may be
  // compared or opened before this point.
  if (context.job->estimating) return ok();
  // 4. The item compared (its own document).
  if (!folder_states::is_comparison_finished(status, item_context()) && wants_content_comparison(node))
    compare_item_now(node, false, ui);
  // A compared item goes on only when the hiding rules show it.
  if (status.identities.chosen() && !item_passes_hiding_rules(object)) return ok();
  // 5. Which items get one.
  const SFolderItemResolution resolution = folder_states::compute_resolution(status, item_context(), false);
  const bool conflicting = resolution.is_conflict();
  const bool differing = status.identities.has_differences(is_three_way());
  // Unless binary files are wanted, one present side of the general binary type is enough to leave
  // the item out. The loop stops at the first such side, so the types of the others are not asked
  // for.
  bool binary = false;
  if (!reports.generate_binary_files_reports)
    for (int32_t side = 0; side < 3 && !binary; ++side)
      binary = present[side] && get_side_mime_type(node, side) == QelDescStr(u"application/octet-stream");
  if (binary) return ok();
  if (context.sub_report_format != QxOutputFormat::unix_patch) {
    // A conflict outranks a difference: an item that has both follows generate_conflicts alone,
    // and generate_different is not looked at.
    const bool wanted = conflicting ? reports.generate_conflicts
                        : differing ? reports.generate_different
                                    : reports.generate_identical;
    if (!wanted) return ok();
  } else if (!differing && !orphan) {
    // An identical file has an empty patch and is left out. An orphan goes on even if it is not
    // marked as differing, since its whole content is the change.
    return ok();
  }
  // The item's own comparison document.
  QelSmartPtr<QxBivaneDocument> item_document;
  const int32_t roles[4] = {5, 5, 5, 5};
  const QelSavedError opened =
      open_item_comparison(node, roles, false, true, true, 0, nullptr, item_document, ui, nullptr);
  if (qel_is_error(opened.code())) return opened;
  // No document and no error means that this item has nothing to compare, so it gets no report and
  // the job goes on.
  if (!item_document) return ok();
  // A document of a type the job does not ask for writes nothing.
  if (const QxBivaneDocumentType* type = item_document->get_document_type()) {
    for (const SQxDocumentTypeRequest& request : context.job->requests) {
      bool detail = false;
      if (!type->accepts_request(request, detail)) return ok();
    }
  }
  const QelDescStr path = status.path.get_path();
  // 6. and 7.
  if (context.sub_report_format == QxOutputFormat::unix_patch && context.shared_output) {
    // The item's patch goes to memory first, because its header names must be changed before the
    // bytes reach the shared output. An item that fails on the way therefore adds nothing to that
    // output. The signature is suppressed, as the shared output has its own at its start.
    QelByteStream memory;
    SSourceDescription description = context.embedding_context && context.embedding_context->description
                                          ? *context.embedding_context->description
                                          : SSourceDescription();
    const QelSavedError written = item_document->serialize_output(&memory, QxOutputFormat::unix_patch, &description,
                                                                  ui, context.sub_report_options, settings, true);
    if (qel_is_error(written.code())) return written;
    memory.flush_buffer(false);
    uint64_t length = 0;
    if (!memory.get_length(&length)) return QelSavedError(memory.get_status());
    std::string bytes(static_cast<size_t>(length), '\0');
    uint64_t got = 0;
    // An empty patch is not read at all; otherwise a failed read is told by the stream's status.
    if (length && !memory.read_at(0, bytes.data(), length, &got)) return QelSavedError(memory.get_status());
    const std::string relative = utf8_of(path);
    // The headers get the root's name, a slash and the path inside the tree. For a root "old" and
    // an item "src/a.c" this is "old/src/a.c", which is the same on any machine.
    const std::string renamed = folder_report::rename_patch_headers(
        bytes, context.patch_names[0] + "/" + relative, context.patch_names[1] + "/" + relative);
    // Patches follow each other at a running offset kept in the context, so it must grow by the
    // renamed length, not by the length read. Whether the write worked is learned from the
    // stream's status just after.
    context.shared_output->write_at(context.shared_offset, renamed.data(), renamed.size());
    context.shared_offset += renamed.size();
    const QelError state = context.shared_output->get_status();
    if (qel_is_error(state.code())) return QelSavedError(state);
  } else if (context.embedding_context && context.main_format == QxOutputFormat::xml && context.embedding_serializer) {
    // The same name serves as the id of the embedded report and as the value kept in sub_reports,
    // which is how an item's sub-report-id finds its report.
    const QelDescStr name = context.get_file_name_for(path, true);
    XmlSerializer& serializer = *context.embedding_serializer;
    XmlSerializer::Node* wrapper = nullptr;
    int32_t code = serializer.begin_element(context.embedding_node, QEL_STR(u"sub-report"), &wrapper);
    if (!qel_is_error(code)) code = serializer.write_string(wrapper, QEL_STR(u"id"), name, kForce);
    if (qel_is_error(code)) return failed(code);
    XmlSerializer::Node* root = nullptr;
    const QelSavedError written =
        item_document->write_document_header(QxOutputFormat::xml, serializer, QEL_STR(u"comparison-export"), wrapper,
                                             &root, context.embedding_context->description,
                                             context.sub_report_options, ui);
    if (qel_is_error(written.code())) return written;
    // Elements end from the inside out: first the embedded document's root, which
    // write_document_header leaves open, then its wrapper. The item is entered in sub_reports only
    // after that, so a report that failed is not referred to.
    serializer.end_element(root);
    serializer.end_element(wrapper);
    context.sub_reports[path] = SReportGenerationCtxt::SSubReport{name, true};
  } else {
    QelDescStr name = context.get_file_name_for(path, true);
    (void)name.append(QxBivaneDocument::get_natural_extension(context.sub_report_format));
    const QelSavedError opened_output = context.open_output(ui);
    if (qel_is_error(opened_output.code())) return opened_output;
    QxUrlPtr url;
    const QelSavedError located = context.get_url_for(name, url);
    if (qel_is_error(located.code())) return located;
    // As with the icons, this comes after the URL is known and before anything is written to it; a
    // failure here leaves the item's file unwritten.
    const QelSavedError aside = context.before_writing(url, ui);
    if (qel_is_error(aside.code())) return aside;
    SEncodingProperties encoding;
    encoding.encoding = QelEncoding::utf8;
    encoding.use_signature = false;
    SQxOutputDescription output;
    output.description = new SSourceDescription(url.get(), true, encoding, encoding);
    QxOutputList outputs;
    outputs.push_back(output);
    bool skipped = false;
    const QelSavedError written = item_document->write_outputs(outputs, context.sub_report_format, false, skipped,
                                                               settings, ui, context.sub_report_options);
    if (qel_is_error(written.code())) return written;
    // A report that refers to its icons where they are names its sub-reports by full path too: the
    // value is left empty here on purpose and then built from the base folder, a slash and the
    // name. Otherwise the relative name is used, and the full path again serves if that name comes
    // back empty.
    QelDescStr value = context.icons_referenced() && context.base_url ? QelDescStr() : context.get_relative_name(name);
    if (value.is_empty()) {
      QelDescStr folder;
      context.base_url->get_display_string(folder);
      value = folder;
      (void)value.append(QEL_STR(u"/"));
      (void)value.append(name);
    }
    context.sub_reports[path] = SReportGenerationCtxt::SSubReport{value, false};
  }
  // 8.
  if (ui && !ui->keep_going()) return qx_code_result(QEL_ERR_CANCELED);
  return ok();
}

namespace {

// The job's step for one position. It makes the item's report and, on an error, lets the user's
// settings or the user decide whether to try again, go on or stop. An item that is passed over
// after an error does not fail the job.
int32_t generate_sub_report_step(QelSmartPtr<QelContinuation>& /*continuation*/, const QxObjectTreeIterator& position,
                                 QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui,
                                 void* data) {
  auto& context = *static_cast<Ctxt*>(data);
  Doc& document = *context.document;
  SVqUserSettings made;
  // The job's own settings come first, then the context's, then an empty set made for this step.
  // Answers put into that last set are lost when the step ends.
  SVqUserSettings& used = settings ? *settings : context.settings ? *context.settings : made;
  int32_t retries = 0;
  for (;;) {
    QelSavedError result;
    // Something thrown while the item is handled becomes an ordinary result here, so it goes
    // through the same question as a returned error instead of ending the whole job.
    const QelSavedError thrown =
        qel_status_of([&] { result = document.generate_item_sub_report(position, &used, ui, context); });
    if (qel_is_error(thrown.code())) result = thrown;
    // Codes below QEL_ERR_FIRST are no errors, so this also leaves the loop for a success that
    // carries a code. Cancelling is tested next and ends the job without a question.
    if (result.code() < QEL_ERR_FIRST) break;
    if (result.code() == QEL_ERR_CANCELED) return QEL_ERR_CANCELED;
    const QelDescStr path = object ? object->name.get_path() : QelDescStr();
    const int32_t answer = folder_jobs::ask_stop_on_error(used, ui, path, result, retries);
    // An error code as the answer stops the job, 1 repeats the item, and any other answer leaves
    // this item and goes on with the next.
    if (qel_is_error(answer)) return answer;
    if (answer != 1) break;
  }
  // In the working pass the item is taken back from the scheduler however the loop was left:
  // report made, none wanted, or error passed over. The estimating pass must not do this, since
  // the work on the item is still to come.
  if (!context.job->estimating && object) document.scheduler().withdraw(object);
  return QEL_OK;
}

}  // namespace

// --- statistics of a scope ---------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::compute_statistics(QelDataSet& statistics, ItemIterator* iterator,
                                                          VqUserInterface* ui, SVqUserSettings* settings,
                                                          int32_t scope) {
  // Scope 0 is the whole tree, whose figures the document's own overload gives, and without an
  // iterator there is no narrower set to add up. Only a real subset takes the longer way below.
  if (scope == 0 || !iterator) return compute_statistics(statistics, ui);
  return qx_document_status([&]() -> QelSavedError {
    // With both phases off and no step to call, list_and_estimate is used here for its listing
    // alone.
    SJobPlan plan;
    plan.mode = 1;
    plan.estimate_phase = false;
    plan.run_phase = false;
    const QelSavedError listed = folder_jobs::list_and_estimate(*this, nullptr, *iterator, plan, nullptr, ui, settings);
    if (qel_is_error(listed.code())) return listed;
    // Waiting results are brought into the items before their figures are read; otherwise the sums
    // could be taken from stale states.
    flush_pending_work();
    statistics.set_profile(folder_states::get_folder_statistics_profile());
    // The listed items, and the folders holding any of them.
    std::vector<QxFolderItemNode*> items;
    // This set keeps files from being counted twice. Suppose folder a, file a/x and folder b are
    // listed, with nothing listed inside b. Then a is in the set and adds nothing itself, a/x
    // counts on its own, and b adds the summary of its whole subtree.
    std::unordered_set<QelDescStr, SReportGenerationCtxt::PathHash> holding;
    const int32_t walked = walk_scope(*iterator, ui, [&](const QxObjectTreeIterator& at) {
      QxFolderDiffTreeObject* object = folder_node(at);
      QxFolderItemNode* node = object ? get_item_status(object, false, false) : nullptr;
      if (!node || node == m_items.root()) return QEL_OK;
      items.push_back(node);
      // Each folder above the item is entered, up to but without the root: for "a/b/x" both "a/b"
      // and "a".
      for (QxFolderItemNode* up = node->parent(); up && up != m_items.root(); up = up->parent())
        holding.insert(up->item.path.get_path());
      return QEL_OK;
    });
    if (qel_is_error(walked)) return qx_code_result(walked);
    const SFolderItemContext context = item_context();
    for (QxFolderItemNode* node : items) {
      const SFolderItemDiffStatus& status = node->item;
      if (counts_as_folder(status)) {
        if (holding.count(status.path.get_path())) continue;
        // A folder whose summary has no profile holds no figures yet and is passed over; adding
        // figures that do not fit the statistics is an error.
        if (status.subtree_summary.get_profile() && qel_is_error(statistics.add(status.subtree_summary, true)))
          return qx_code_result(QEL_ERR_INCONSISTENT);
        continue;
      }
      // A file counts as a file: its own figures, no folder.
      QelDataSet own;
      folder_states::compute_item_statistics(false, status.identities,
                                             folder_states::compute_resolution(status, context, false),
                                             status.error_state.code(), status.listed, is_three_way(), own);
      if (own.get_profile() && qel_is_error(statistics.add(own, true))) return qx_code_result(QEL_ERR_INCONSISTENT);
    }
    const QelSavedError zeroed(QelError(statistics.set_defaults(
        is_three_way() ? QelDescStr(u"all/") : QelDescStr(u"all/pair[@roles='1,2']/"))));
    if (qel_is_error(zeroed.code())) return zeroed;
    return ok();
  });
}

// --- the report body ---------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                                       QxBivaneDocumentExportOptions* export_options,
                                                       VqUserInterface* ui) {
  // This entry has no target, so the report is written as one that names no file: begin gets no
  // URL, and embedded reports start from a default description.
  return export_folder_report(serializer, root, nullptr, export_options, ui);
}

// Writes the report's content below root. The order is fixed by what each step needs: items are
// listed and compared, names are checked, sub-reports and icons are made, and only then are the
// details written, which name those files. The statistics come last. A streamed text report leaves
// after the root's attributes.
QelSavedError QxBivaneFoldersDocument::export_folder_report(XmlSerializer& serializer, XmlSerializer::Node* root,
                                                            SSourceDescription* target,
                                                            QxBivaneDocumentExportOptions* export_options,
                                                            VqUserInterface* ui) {
  // 1.
  const int32_t document_kind = kind();
  if (document_kind < 3 || document_kind > 6)
    return QelSavedError(
        QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"should not call to generate XML/HTML export for a single folder.")));
  // The default plain-text report, through the stylesheet as shipped,
  // reads an item's change count only for a comparison error: its items
  // need their verdicts alone. An edited stylesheet may read more.
  const auto* report = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
  // The HTML options are also XML options, so the second cast is needed to keep HTML reports out.
  // What remains is an XML report with the default text stylesheet whose content is still the
  // shipped one.
  const bool verdicts = report && !dynamic_cast<const QxBivaneDocumentHtmlExportOptions*>(report) &&
                        report->post_process_with_xsl.compare(QelDescStr(kQxDefaultTextReportStylesheet)) == 0 &&
                        qx_is_shipped_text_report_stylesheet(
                            qx_report_stylesheet_path(report->post_process_with_xsl, context()));
  // Puts the document's old setting back on each way out, exceptions included. The old value is
  // captured before the flag is changed below, so a setting that was already on stays on.
  struct VerdictsOnly {
    QxBivaneFoldersDocument& document;
    bool was;
    ~VerdictsOnly() { document.set_verdicts_only(was); }
  } restore{*this, m_verdicts_only};
  if (verdicts) m_verdicts_only = true;
  // The text report of two local trees is streamed folder by folder
  // instead: nothing of the tree is held but the folders being written.
  const bool streamed = m_text_outline && !m_stream_declined && can_stream_text_report(export_options, target);
  // What the report wrote beside itself (sub-reports, icons): taken back
  // when the report fails, else kept or taken back with the whole output.
  std::unique_ptr<QxAuxiliaryFiles> beside;
  const QelSavedError reported = qx_document_status([&]() -> QelSavedError {
    // Every item listed and compared before anything is told of it.
    if (!streamed) {
      // A folder that cannot be listed carries its listing error (1115,
      // with the side's name) and is reported with it, as the rest of the
      // tree is; the exit code counts it as an item in error.
      const int32_t listed = list_subtree(nullptr, ui);
      if (listed == QEL_ERR_CANCELED) return qx_code_result(listed);
      {
        // All items are compared, even if the report covers a narrower scope, since which items
        // belong to a scope such as the differing ones can depend on the result.
        QelSmartPtr<ItemIterator> everything = make_scope_iterator(0);
        if (!everything) return qx_code_result(QEL_ERR_INCONSISTENT);
        const QelSavedError compared = compare_remaining_items(*everything, ui);
        if (qel_is_error(compared.code())) return compared;
      }
      // The order matters: comparisons are started, then waited for, and only then are their
      // pending results taken over. Flushing earlier could miss the last ones, and the report
      // would tell of unfinished items.
      const QelSavedError idle = wait_until_idle(ui);
      if (qel_is_error(idle.code())) return idle;
      flush_pending_work();
    }

    // The root folders' names go into the sources and the root item of
    // every XML or HTML report: one holding a control character XML does
    // not allow refuses the report as an item's name does.
    if (!m_text_outline)
      for (int32_t side = 0; side < kSides; ++side) {
        IQxDCVFSUrl* url = has_url(side) ? m_cache[side].get_effective_url() : nullptr;
        if (!url) continue;
        QelDescStr shown;
        url->get_display_string(shown);
        if (const XmlUnwritable what = xml_unwritable(shown); what != XmlUnwritable::none)
          return QelSavedError(unwritable_name(shown, what));
      }
    auto* xml = dynamic_cast<QxBivaneDocumentXmlExportOptions*>(export_options);
    const bool statistics_only = xml && xml->statistics_only;
    // 2. to 5.
    int32_t code = serializer.write_string(root, QEL_STR(u"object-type"), QEL_STR(u"folder"), kForce);
    if (!qel_is_error(code) && statistics_only) code = serializer.write_bool(root, QEL_STR(u"statistics"), true, kForce);
    if (!qel_is_error(code) && !statistics_only && xml && !xml->get_report_title().is_empty())
      code = serializer.write_string(root, QEL_STR(u"title"), xml->get_report_title(), kForce);
    if (!qel_is_error(code) && QxDocumentKind::is_merge(document_kind))
      code = serializer.write_bool(root, QEL_STR(u"output-defined"), has_url(3), kForce);
    if (qel_is_error(code)) return failed(code);
    // From here on the root's start tag is out, so attributes of the root have to be written
    // above; below this line only child elements can follow.
    serializer.flush_element(root);
    // 6.
    SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
    // The options describe how the details came about, so a report of statistics alone leaves them
    // out, as does the plain-text report.
    if (!statistics_only && all && !m_text_outline) {
      code = all->write_document_type_options(serializer, QEL_STR(u"options"), root, kForce,
                                              qx_folders_document_type().options_key());
      if (qel_is_error(code)) return failed(code);
    }
    // The streaming writer does the rest by itself. Sub-reports, icons and the statistics step
    // below are not reached in this case.
    if (streamed) return stream_text_report(serializer, root, ui);
    // 7.
    const int32_t scope = export_options ? export_options->tree_subset_scope : 0;
    QelSmartPtr<ItemIterator> iterator = make_scope_iterator(scope);
    // A scope that yields no iterator falls back to the whole tree rather than giving an empty
    // report.
    if (!iterator) iterator = make_scope_iterator(0);
    if (!iterator) return qx_code_result(QEL_ERR_INCONSISTENT);
    SVqUserSettings answers;
    const QxBvFoldersDiffOptions* folders = folder_options();
    const SFolderReportOptions defaults;
    const SFolderReportOptions& reports = folders ? folders->reports : defaults;
    // 8. and 9.
    if (!statistics_only && reports.details) {
      // A name holding a control character XML does not allow (every C0
      // control but the tab, the line feed and the carriage return) cannot
      // be written, not even as a reference: the report is refused before
      // anything of it, or of its sub-reports, is written. The plain text,
      // which no XML stands between, prints such names as they are.
      if (!m_text_outline) {
        QelSmartPtr<ItemIterator> names = iterator->clone();
        QelDescStr unwritable;
        XmlUnwritable what = XmlUnwritable::none;
        const int32_t checked = walk_scope(*names, ui, [&](const QxObjectTreeIterator& at) -> int32_t {
          QxFolderDiffTreeObject* object = folder_node(at);
          // These are the same tests as in the walk that writes the details, so a hidden item's
          // name cannot refuse a report it would not appear in.
          if (!object || object->name.get_path().is_empty() || !is_item_visible(object)) return QEL_OK;
          QxFolderItemNode* node = get_item_status(object, true, false);
          if (!node) return QEL_OK;
          for (const SQxFileMetaData& metadata : node->item.metadata) {
            if (!(metadata.mask & SQxFileMetaData::kPath)) continue;
            what = xml_unwritable(metadata.path.get_path());
            if (what == XmlUnwritable::none) continue;
            // The message names the item by its common path, while the character may have been
            // found in the name of any of its sides. The code returned next serves only to stop
            // the walk.
            unwritable = node->item.path.get_path();
            return QEL_ERR_NOT_SUPPORTED;
          }
          return QEL_OK;
        });
        // The name is looked at before the walk's code: a name that was found explains the
        // refusal, whereas the code alone would say only that something is not supported. With no
        // name, the code is a real failure or a cancellation.
        if (!unwritable.is_empty()) return QelSavedError(unwritable_name(unwritable, what));
        if (qel_is_error(checked)) return qx_code_result(checked);
      }
      // 10.
      SJobPlan plan;
      plan.mode = 0;
      plan.estimate_phase = true;
      plan.run_phase = true;
      plan.title = qel_translate(u"Generating sub-reports...");
      plan.requests = {SQxDocumentTypeRequest{1, 9, true}};
      folder_report::enable_report_kinds(plan.statistics);
      // Options that are no XML options choose no format, and their sub-reports are XML. Without
      // the shared options no sub-report options are found, sub_options stays null, and the job
      // further down is not run.
      const int32_t sub_format = xml ? xml->get_sub_reports_format() : QxOutputFormat::xml;
      QelSerializableSmartPtr<QxBivaneDocumentExportOptions> sub_options;
      if (all && sub_format != QxOutputFormat::none) {
        const QelSavedError found = QxBivaneDocumentExportOptions::find_or_create_options(
            all->export_options.get(), true, sub_format, sub_options, true);
        if (qel_is_error(found.code())) return found;
      }
      int32_t patch_source = 0, patch_target = 1;
      if (sub_format == QxOutputFormat::unix_patch && sub_options)
        sub_options = patch_options_with_sides(sub_options.get(), patch_source, patch_target);
      // The main format is told by the type of the options. It decides later whether an item's
      // report can be embedded, which generate_item_sub_report does only for xml.
      SReportGenerationCtxt context(this, xml && dynamic_cast<QxBivaneDocumentHtmlExportOptions*>(xml)
                                              ? QxOutputFormat::html
                                              : QxOutputFormat::xml,
                                    sub_format, export_options, sub_options.get(), &plan);
      context.patch_source = patch_source;
      context.patch_target = patch_target;
      context.outline = m_text_outline;
      // The context holds a pointer to the plan, so a request added now is still seen when the
      // items' document types are asked.
      plan.requests.push_back(SQxDocumentTypeRequest{2, sub_format, true});
      context.settings = &answers;
      SSourceDescription embedded_description = target ? *target : SSourceDescription();
      embedded_description.saving().encoding = QelEncoding::utf8;
      embedded_description.saving().use_signature = true;
      const bool in_subfolder = !all || all->reports.generate_subdocuments_in_subfolder;
      const QelSavedError begun = context.begin(target ? target->url.get() : nullptr, in_subfolder);
      if (qel_is_error(begun.code())) return begun;
      // A report that fails (or throws) from here on leaves nothing of the
      // further files it wrote behind.
      struct Withdrawal {
        SReportGenerationCtxt& context;
        VqUserInterface* ui;
        bool kept = false;
        ~Withdrawal() {
          if (!kept) context.withdraw_output(ui);
        }
      } withdrawal{context, ui};
      // When sub-reports lie next to the report, its own name is reserved first, so that no
      // sub-report is given the same name and overwrites it. In a subfolder they cannot meet.
      if (!in_subfolder && target && target->url) {
        QelDescStr own;
        target->url->get_display_string(own);
        (void)context.reserve_name(own);
      }
      SFolderEmbeddingContext embedding{context.main_format, &embedded_description, export_options, &context};
      const bool embed = xml && xml->embed_file_reports;
      // The context keeps a pointer to the local embedding record. Leaving it null is what sends
      // each item's report to a file of its own.
      if (embed) context.embedding_context = &embedding;
      // 11.
      const QelSavedError icons = context.prepare_icons(ui);
      if (qel_is_error(icons.code())) return icons;
      XmlSerializer::Node* icons_node = nullptr;
      code = serializer.begin_element(root, QEL_STR(u"icons"), &icons_node);
      if (!qel_is_error(code))
        code = serializer.write_string(icons_node, QEL_STR(u"most-recent"),
                                       context.get_icon_path(QelDescStr(folder_report::kIcons[3])), kForce);
      if (!qel_is_error(code))
        code = serializer.write_string(icons_node, QEL_STR(u"least-recent"),
                                       context.get_icon_path(QelDescStr(folder_report::kIcons[2])), kForce);
      if (qel_is_error(code)) return failed(code);
      serializer.end_element(icons_node);
      // 12. and 13.
      XmlSerializer::Node* sub_reports = nullptr;
      // The element stays open during the whole job, as each embedded report is written straight
      // into it. It has to be ended before the details begin, or they would be nested inside.
      if (embed) {
        code = serializer.begin_element(root, QEL_STR(u"sub-reports"), &sub_reports);
        if (qel_is_error(code)) return failed(code);
        context.embedding_serializer = &serializer;
        context.embedding_node = sub_reports;
      }
      // Sub-report files of a report that names no file (standard output)
      // would go to a temporary folder that goes with the context, before
      // anyone could read them: none is made, and no item names one.
      const bool unread = context.in_memory_target && !embed;
      if (sub_format != QxOutputFormat::none && sub_options && !unread) {
        // The job moves the iterator it is given. A clone takes that, so the details and
        // statistics still start from the beginning.
        QelSmartPtr<ItemIterator> walk = iterator->clone();
        const QelSavedError generated =
            folder_jobs::list_and_estimate(*this, generate_sub_report_step, *walk, plan, &context, ui, &answers);
        if (qel_is_error(generated.code())) return generated;
      }
      if (sub_reports) serializer.end_element(sub_reports);
      // 14.
      if (ui) ui->set_progress_detail(qel_translate(u"Generating XML report..."));
      XmlSerializer::Node* details = nullptr;
      code = serializer.begin_element(root, QEL_STR(u"details"), &details);
      if (qel_is_error(code)) return failed(code);
      serializer.flush_element(details);
      std::vector<SXmlFolderStackEntry> stack;
      // The walk yields items one by one, and a scope can yield a file without its folder. Suppose
      // a and a/b are open and a/c/d.txt comes next. The search finds a/c not open and a open at
      // index 0; a/b is ended, a/c is written into a, and d.txt goes into a/c with level 2.
      const int32_t walked = walk_scope(*iterator, ui, [&](const QxObjectTreeIterator& at) -> int32_t {
        QxFolderDiffTreeObject* object = folder_node(at);
        if (!object || object->name.get_path().is_empty() || !is_item_visible(object)) return QEL_OK;
        // The folders on the way that are not open yet, outermost first.
        std::vector<QxObjectTreeIterator> missing;
        QxObjectTreeNode* up = at.node->parent();
        const auto open_index = [&](QxObjectTreeNode* candidate) -> int64_t {
          // The search starts at the innermost open folder, which is the parent as long as the
          // walk stays in one folder.
          for (size_t index = stack.size(); index-- > 0;)
            if (stack[index].position.node == candidate) return static_cast<int64_t>(index);
          return -1;
        };
        int64_t open = -1;
        while (up) {
          open = open_index(up);
          if (open >= 0) break;
          QxFolderDiffTreeObject* folder = folder_node(QxObjectTreeIterator{at.tree, up});
          // The root, with its empty path, has no element. Reaching it leaves open at -1, and then
          // the loop below ends every open folder and the item goes directly into the details.
          if (!folder || folder->name.get_path().is_empty()) break;
          missing.push_back(QxObjectTreeIterator{at.tree, up});
          up = up->parent();
        }
        while (static_cast<int64_t>(stack.size()) > open + 1) {
          serializer.end_element(stack.back().element);
          stack.pop_back();
        }
        // The missing folders were gathered from the inside out, so they are written in reverse.
        // Each one puts itself on the stack and becomes the parent of the next.
        for (auto ancestor = missing.rbegin(); ancestor != missing.rend(); ++ancestor) {
          const QelSavedError written = write_report_item(
              serializer, stack.empty() ? details : stack.back().element, *ancestor, stack, context);
          if (qel_is_error(written.code())) return written.code();
        }
        return write_report_item(serializer, stack.empty() ? details : stack.back().element, at, stack, context)
            .code();
      });
      if (qel_is_error(walked)) return qx_code_result(walked);
      // The folders still open after the last item are ended innermost first, before the details
      // element that holds them.
      while (!stack.empty()) {
        serializer.end_element(stack.back().element);
        stack.pop_back();
      }
      serializer.end_element(details);
      // The list of written files passes to beside, which outlives this block, and the withdrawal
      // is switched off only after that. If the statistics fail later, beside is simply not handed
      // over at the end.
      beside = context.take_written();
      withdrawal.kept = true;
      // 15.
      if (!reports.summary) return ok();
    } else if (!statistics_only && !reports.summary) {
      // A report with neither details nor a summary ends here with its header alone. One that asks
      // for statistics only passes on to them whatever the summary setting says.
      return ok();
    }
    // 16.
    QelDataSet statistics;
    const QelSavedError computed = compute_statistics(statistics, iterator.get(), ui, &answers, scope);
    if (qel_is_error(computed.code())) return computed;
    code = serializer.SaveToXML(root, QEL_STR(u"statistics"), statistics, kForce);
    if (qel_is_error(code)) return failed(code);
    return ok();
  });
  // Only a report that succeeded as a whole hands its further files to the document, which then
  // ties them to the fate of the output.
  if (!qel_is_error(reported.code())) hand_over_auxiliary_files(std::move(beside));
  return reported;
}

// --- outputs -----------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::serialize_output(QelByteStream* stream, int32_t format,
                                                        SSourceDescription* target, VqUserInterface* ui,
                                                        QxBivaneDocumentExportOptions* export_options,
                                                        SVqUserSettings* settings, bool no_signature) {
  // The patch is the only format written here. The others go to the base class, which calls back
  // into this document for the body of a report.
  if (format != QxOutputFormat::unix_patch) {
    const QelSavedError written =
        QxBivaneDocument::serialize_output(stream, format, target, ui, export_options, settings, no_signature);
    // The base's refusal of the format is reworded; any other stays.
    if (written.code() == QEL_ERR_NOT_SUPPORTED && (format < QxOutputFormat::status || format > QxOutputFormat::html))
      return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"format not supported for this type of documents")));
    return written;
  }
  // Only the patch branch needs this test, because it writes to the stream itself.
  if (!stream) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no stream to write to")));
  return qx_document_status([&]() -> QelSavedError {
    int32_t listed = list_subtree(nullptr, ui);
    // Any listing error refuses the patch, not just cancelling as in the report: a patch has no
    // place to note that a folder could not be read.
    if (qel_is_error(listed)) return qx_code_result(listed);
    // 1. The encoding: the document's, the shared default, else the
    // locale's page, which takes no byte-order mark here.
    SSourceDescription described = target ? *target : SSourceDescription();
    QelSerializableSmartPtr<SEncodingProperties> encoding;
    make_effective_encoding(encoding, described.loading(), described.saving(), nullptr);
    encoding->apply_ansi_fallback();
    described.saving().assign_encoding(*encoding);
    described.saving().allow_approximations = false;
    // 2.
    uint64_t offset = 0;
    // The signature is found by writing an empty text through a writer that is told to add one,
    // and keeping the bytes that come out. For UTF-8 these are three, so the first patch starts at
    // offset 3. If nothing comes out or it cannot be read back, the offset stays 0.
    if (!no_signature && encoding->use_signature && QelMbcsTool::is_unicode(encoding->encoding)) {
      QelByteStream signature;
      QelByteStreamIter at(&signature, 0);
      QelTextStreamWriter writer(&at, encoding->encoding, false);
      encoding->to_conversion_settings(writer, true);
      writer.write(QelDescStr());
      writer.finish();
      signature.flush_buffer(false);
      uint64_t length = 0;
      if (signature.get_length(&length) && length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        uint64_t got = 0;
        if (signature.read_at(0, bytes.data(), length, &got)) {
          stream->write_at(0, bytes.data(), got);
          offset = got;
        }
      }
    }
    // 3.
    SJobPlan plan;
    plan.mode = 0;
    plan.estimate_phase = true;
    plan.run_phase = true;
    plan.title = qel_translate(u"Generating patches...");
    plan.requests = {SQxDocumentTypeRequest{1, 9, true}, SQxDocumentTypeRequest{2, QxOutputFormat::unix_patch, true}};
    folder_report::enable_report_kinds(plan.statistics);
    int32_t patch_source = 0, patch_target = 1;
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> patch_options =
        patch_options_with_sides(export_options, patch_source, patch_target);
    // The main and the item format are both the patch, and one options object serves both, so the
    // sides filled in above hold for the report's tests and for the item documents alike.
    SReportGenerationCtxt context(this, QxOutputFormat::unix_patch, QxOutputFormat::unix_patch, patch_options.get(),
                                  patch_options.get(), &plan);
    SVqUserSettings answers;
    context.settings = settings ? settings : &answers;
    // Setting a shared output is what makes generate_item_sub_report append each patch to this
    // stream. The offset starts behind the signature, which would otherwise be overwritten.
    context.shared_output = stream;
    context.shared_offset = offset;
    SFolderEmbeddingContext local{QxOutputFormat::unix_patch, &described, patch_options.get(), &context};
    context.embedding_context = &local;
    context.patch_source = patch_source;
    context.patch_target = patch_target;
    // The names come from the sides that are really patched, so with the ancestor as source its
    // root's name stands in the first header line. Each item later adds its own path to them.
    context.patch_names[0] = utf8_of(root_name(m_full.options.source(context.patch_source)));
    context.patch_names[1] = utf8_of(root_name(m_full.options.source(context.patch_target)));
    // 4.
    const int32_t scope = export_options ? export_options->tree_subset_scope : 0;
    QelSmartPtr<ItemIterator> iterator = make_scope_iterator(scope);
    if (!iterator) iterator = make_scope_iterator(0);
    if (!iterator) return qx_code_result(QEL_ERR_INCONSISTENT);
    // The iterator is used just this once, so it goes to the job without a clone.
    const QelSavedError generated =
        folder_jobs::list_and_estimate(*this, generate_sub_report_step, *iterator, plan, &context, ui, context.settings);
    if (qel_is_error(generated.code())) return generated;
    // The flush comes before the status is read, since writing out buffered bytes can still fail;
    // the other way round, such a failure would go unnoticed.
    if (stream->is_descriptor()) stream->flush_buffer(false);
    const QelError state = stream->get_status();
    return qel_is_error(state.code()) ? QelSavedError(state) : ok();
  });
}

QelSavedError QxBivaneFoldersDocument::write_text_report(QelByteStream* stream, SSourceDescription* target,
                                                         VqUserInterface* ui,
                                                         QxBivaneDocumentExportOptions* export_options, bool& written) {
  // Both flags are cleared on each way out, exceptions included, so that the next report made from
  // the document is not taken for a text report.
  struct Outline {
    bool& flag;
    bool& declined;
    ~Outline() { flag = declined = false; }
  } outline{m_text_outline, m_stream_declined};
  m_text_outline = true;
  for (;;) {
    // Each attempt begins with a new report object, so nothing gathered by a declined attempt gets
    // into the next.
    QxFolderTextReport report;
    const QelSavedError made = write_element_text_report(report, stream, target, ui, export_options, written);
    // A streamed walk that met what only the document reproduces: the
    // report is made again from the document (nothing was written).
    if (made.code() == QEL_ERR_DECLINED && !m_stream_declined) {
      QelError::clear_thread_description();
      // With this set, export_folder_report no longer streams, and a second decline is returned to
      // the caller. The loop therefore runs twice at the most.
      m_stream_declined = true;
      continue;
    }
    return made;
  }
}

QelSavedError QxBivaneFoldersDocument::save_to_xml_inner(int32_t format, XmlSerializer& serializer,
                                                         XmlSerializer::Node* root, SSourceDescription* target,
                                                         QxBivaneDocumentExportOptions* export_options,
                                                         VqUserInterface* ui) {
  // XML and HTML have the same body and differ later, through the type of the options. Unlike
  // export_xml_html, this way knows the target, so sub-report files can be placed beside it.
  if (format == QxOutputFormat::xml || format == QxOutputFormat::html)
    return export_folder_report(serializer, root, target, export_options, ui);
  return save_document_part(format, serializer, root);
}
