#pragma once
// The folder reports (XML format 4, HTML format 5) and the folder patch
// (format 3): the state of one export, the work counters of report jobs
// and the icons a report points to.
//
// A report's body lies below the envelope the document base writes: the
// "object-type" "folder" attributes, "options", "icons", the embedded
// "sub-reports", "details" with one "item" per reported item (inside the
// elements of all its folders) and "statistics". Each file item may get a
// sub-report written by its own comparison document, into a file of the
// report's companion folder ("<report>_files", or beside the report) or
// embedded into the XML report. A folder patch is every item's unified
// patch, one after the other, its headers naming the item by the root
// folder's name and the item's relative path ("a/sub/f"), so that
// "patch -p1" applies it inside a copy of the first tree.
//
// GUI thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "documents/doc_report_context.h"
#include "documents/folders/doc_folder_jobs.h"
#include "xml/xml_serializer.h"

class QxBivaneDocumentExportOptions;
class XmlSerializer;

// What a report's item elements ask of the report being written.
class IQxBivaneFoldersDocumentReportGeneration {
 public:
  // The icon path of a side of an item: "folder16.png" for a folder,
  // "file16.png" for a file.
  virtual QelDescStr get_side_icon(const SFolderItemDiffStatus& status, int32_t side) = 0;

 protected:
  ~IQxBivaneFoldersDocumentReportGeneration() = default;
};

namespace folder_report {
// The icons a report refers to, in the order they are copied.
inline constexpr const char16_t* kIcons[4] = {u"file16.png", u"folder16.png", u"arrows-down-16.png",
                                              u"arrows-up-16.png"};
// The application's folder of the report icons, below its data folder.
inline constexpr const char16_t* kIconsFolder = u"xsl-icons";

// Kinds 11, 12, 13 and 19 of the work statistics enabled, the others left
// as they are.
void enable_report_kinds(SQxFoldersWritePolicy& statistics);
// One more of the kind, and the valid sizes of the left, right and
// ancestor sides not marked deleted added to its byte total (never the
// output's).
void count_item_work(SQxFoldersWritePolicy& statistics, int32_t kind, const SQxFileMetaData metadata[4]);
// A side's "filename" (a name that is no text with U+FFFD for each
// undecodable sequence), "is-folder" and "file-type" attributes, as the
// outline items of the text report carry them.
int32_t write_outline_name(XmlSerializer& serializer, XmlSerializer::Node* element, const SQxFileMetaData& metadata);
// The same attributes in UTF-8, in that order, for write_leaf_element:
// their count in count (at most three), the texts they point into in held
// (or static ones).
// The code of a name that cannot be put in UTF-8.
int32_t outline_name_attributes(const SQxFileMetaData& metadata, QelDescStr held[2],
                                XmlSerializer::LeafAttribute out[3], size_t& count);
// Attributes of UTF-8 names and values written on element, in order; the
// first error ends it.
int32_t write_attributes(XmlSerializer& serializer, XmlSerializer::Node* element,
                         const XmlSerializer::LeafAttribute* attributes, size_t count);
// The "file-type" value of a side that is a fifo, a socket or a device
// (ASCII, which is its UTF-8), empty for a file or a folder.
std::string_view file_type_value(const SQxFileMetaData& metadata);
// "file-type" for a side that is a fifo, a socket or a device: its kind
// as diff names it ("fifo", "socket", "character special file", "block
// special file"); nothing for a file or a folder.
int32_t write_file_type(XmlSerializer& serializer, XmlSerializer::Node* element, const SQxFileMetaData& metadata);
// Whether a side of the item is a folder whose content could not be
// listed: the item holds a listing error (1115) and the side is a present
// folder that the error marks (or, when it marks none, as in a folder
// below one that could not be listed, any present folder side).
bool side_unlisted(const SFolderItemDiffStatus& status, int32_t side);
// The side's "in-error" child element holding the listing error's code,
// as the side's metadata writes its own error.
int32_t write_listing_error(XmlSerializer& serializer, XmlSerializer::Node* side_element);
// A unified or context patch of one item with the two file headers'
// names replaced (their dates kept): bytes in, bytes out. Lines that are
// no file header stay as they are.
std::string rename_patch_headers(const std::string& patch, const std::string& first_name,
                                 const std::string& second_name);
}  // namespace folder_report

// Where embedded sub-documents write.
struct SFolderEmbeddingContext {
  int32_t format = 0;
  SSourceDescription* description = nullptr;
  QxBivaneDocumentExportOptions* export_options = nullptr;
  SFBvMultiFileGenerationCtxt* files = nullptr;
};

struct QxBivaneFoldersDocument::SReportGenerationCtxt : public IQxBivaneFoldersDocumentReportGeneration,
                                                        public SFBvMultiFileGenerationCtxt {
  SReportGenerationCtxt(QxBivaneFoldersDocument* document, int32_t main_format, int32_t sub_report_format,
                        QxBivaneDocumentExportOptions* export_options,
                        QxBivaneDocumentExportOptions* sub_report_options, SJobPlan* job);
  virtual ~SReportGenerationCtxt() = default;

  // Referenced icons (the clipboard, or reports without artwork) point
  // into the application's icons folder; otherwise the four icons are
  // copied into the output folder, made writable by their owner.
  [[nodiscard]] QelSavedError prepare_icons(VqUserInterface* ui);
  [[nodiscard]] QelSavedError copy_icon(const QelDescStr& name, VqUserInterface* ui);
  // The icons folder's path and the name, or the companion folder's name
  // and the name, joined with "/".
  QelDescStr get_icon_path(const QelDescStr& name) const;
  bool icons_referenced() const;
  QelDescStr get_side_icon(const SFolderItemDiffStatus& status, int32_t side) override;

  // --- fields, in order ---
  QxBivaneFoldersDocument* document;
  int32_t main_format;
  int32_t sub_report_format;
  QxBivaneDocumentExportOptions* export_options;
  QxBivaneDocumentExportOptions* sub_report_options;
  SJobPlan* job;
  QelByteStream* shared_output = nullptr;
  XmlSerializer* embedding_serializer = nullptr;
  XmlSerializer::Node* embedding_node = nullptr;
  SFolderEmbeddingContext* embedding_context = nullptr;
  // Items carry only what the text report reads: each side's status,
  // change count, name and kind.
  bool outline = false;

  // --- what the run keeps ---
  QxUrlPtr icons_base;
  // Where the shared output goes on (a patch's next item).
  uint64_t shared_offset = 0;
  // The item's sub-report, by item path: the "sub-report" attribute's
  // value (a file) or the "sub-report-id" one (embedded).
  struct SSubReport {
    QelDescStr value;
    bool embedded = false;
  };
  struct PathHash {
    size_t operator()(const QelDescStr& text) const noexcept { return QelDescStr::hash(text); }
  };
  std::unordered_map<QelDescStr, SSubReport, PathHash> sub_reports;
  // The remembered answers of the run (question 9).
  SVqUserSettings* settings = nullptr;
  // The patch's two sides and their root names.
  int32_t patch_source = 0;
  int32_t patch_target = 1;
  std::string patch_names[2];
};
