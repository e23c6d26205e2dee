#pragma once
// The export and import option objects of the comparison documents, one
// class per export key: the status file and template output ("status"),
// the patch export and import ("unixpatch_export", "unixpatch_import"),
// the HTML and XML reports ("html_export", "xml_export").
//
// Every object writes, after the base's "unique_format" and
// "tree_subset_scope", its own members in the same element, always (no
// default) and in a fixed order; reading takes them in that order and
// without defaults, an absent member failing with QEL_ERR_XML_NODE and a
// malformed one with QEL_ERR_BAD_FORMAT. Reports, patch export and patch
// import carry a location record: "output_options" (or "input_options")
// with "access_mode" and, for a file, the "location" description.
#include <cstdint>

#include "diff/text/qel_patch.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "documents/doc_interfaces.h"
#include "options/records/options_export_options.h"
#include "options/records/options_source_description.h"
#include "xml/xml_members.h"

class QxApp;
class QxClientConfiguration;
class QxDocumentImportExportState;
class SQxBivaneAllDocumentsOptions;
class SSourceCachedInformation;

// Where an output goes or an input comes from: 0 a file (the location), 1
// the clipboard, 2 a preview document.
struct SQxExportLocation {
  SQxExportLocation();
  SQxExportLocation(const SQxExportLocation& other);
  SQxExportLocation& operator=(const SQxExportLocation& other);

  // The mode and a copy of the description (none: an empty one).
  QelSavedError set(int32_t mode, const SSourceDescription* description);
  // The element (begun under parent) with "access_mode" and the child
  // "location".
  int32_t write(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                bool force) const;
  // "location" is read only in file mode.
  int32_t read(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name);
  // File mode: for output a URL that can be written, for input a URL
  // (QEL_ERR_INVALID_PARAMETER "You must select a path for output." /
  // "... for input."); the other modes pass.
  QelSavedError check(bool for_output) const;
  // Another mode than file: QEL_ERR_INCONSISTENT; else the output check,
  // then a copy of the description appended.
  QelSavedError add_to(CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) const;
  bool equal(const SQxExportLocation& other) const;

  int32_t access_mode = 0;
  QelSerializableSmartPtr<SSourceDescription> location;
};

template <>
struct xml_members::Same<SQxExportLocation> {
  static bool of(const SQxExportLocation& a, const SQxExportLocation& b) { return a.equal(b); }
};

// The numbers a role member stores: 0 left, 1 right, 2 ancestor, 3 result,
// 5 not chosen.
constexpr bool qx_is_stored_role(int32_t role) { return (role >= 0 && role <= 3) || role == 5; }

// A location as the child element of that name, in a member description.
template <class V>
void visit_export_location(V& v, const char16_t* name, SQxExportLocation& location) {
  v.custom(
      location,
      [&location, name](XmlSerializer& serializer, XmlSerializer::Node* element) {
        return location.read(serializer, element, QelDescStr(name));
      },
      [&location, name](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return location.write(serializer, element, QelDescStr(name), mode != 0);
      });
}

// The export classes' own members, each described once below in XML order
// (every member always written; absent, QEL_ERR_XML_NODE): the settings a
// user edits, which copy_settings copies and equal_values compares, and,
// with_state, the members copy_all copies beside them.

// Formats 1, 2 and 7: the status file or template the comparison is saved
// to. Its output description is not written to XML.
class QxBivaneDocumentStatusExportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentStatusExportOptions();

  // The script members (see the member table in the source).
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  void copy_all(const QxBivaneDocumentExportOptions& other) override;
  QxBivaneDocumentExportOptions* clone() const override;
  void copy_settings(const QxBivaneDocumentExportOptions& other) override;
  bool equal_values(const QxBivaneDocumentExportOptions& other) const override;
  // Mode 2 with a fixed format takes it; else the asked format, 7 being
  // chosen by the URL's extension ("zphs" 1, "zpht" 2, else 1). A known
  // URL outside mode 1 passes; mode 0 without one fails with
  // QEL_ERR_BAD_STATE "output locations not well specified"; the other
  // modes choose the file (choose_location) through the user interface,
  // over the parent or else the interface's window, for the format found
  // or, when 7 was asked and not fixed by mode 2, for either kind. No
  // question of the remembered answers belongs to this choice: they are
  // not read.
  QelSavedError check_output_location(bool is_export_flag, int32_t interaction_mode, int32_t format,
                                      SVqUserSettings* answers, VqUserInterface* ui, QxBivaneDocument* document,
                                      wxWindow* parent, int32_t* chosen_format) override;
  // The save dialog of the file systems, shown for the user interface:
  // the chosen file's extension gives the format ("zphs" 1, "zpht" 2; else
  // QEL_ERR_NOT_SUPPORTED "output format not supported"), the description
  // becomes an output.
  // The chosen file goes first in the most-recently-used comparison files
  // of the document's configuration (none without a document).
  QelSavedError choose_location(int32_t format, VqUserInterface* ui, wxWindow* parent, int32_t* chosen_format,
                                QxBivaneDocument* document = nullptr);
  // Steps after the dialog: the format by the URL's extension, the URL put
  // at the head of the configuration's "zph_mru" (when given), stored and
  // the description marked as the output.
  QelSavedError take_chosen_location(IQxDCVFSUrl* url, int32_t* chosen_format,
                                     QxClientConfiguration* configuration = nullptr);

  // The save dialog the GUI registers: the user interface it is shown for
  // (may be null), title, default extension, filter, the URL to start from
  // (may be null), the parent window; a cancel or error code as it comes.
  // Without one, choose_location answers QEL_ERR_NOT_SUPPORTED.
  using SaveDialog = QelSavedError (*)(VqUserInterface* ui, const QelDescStr& title, const QelDescStr& extension,
                                       const QelDescStr& filter, IQxDCVFSUrl* start, wxWindow* parent,
                                       QxUrlPtr& chosen);
  static void set_save_dialog(SaveDialog dialog);
  QelSavedError add_location_to(bool is_export_flag, int32_t format,
                                CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) override;
  bool accepts_format(bool is_export_flag, int32_t format) const override;
  // Appends 1, 2 and 7.
  static void list_own_formats(CQELList<int32_t>& formats);

  QelSerializableSmartPtr<SSourceDescription> output;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentStatusExportOptions);
};

// The stylesheet a batch comparison's report goes through when no export
// switch names another: the program's own plain-text report.
inline constexpr char16_t kQxDefaultTextReportStylesheet[] = u"$(app_path)/$(language)/text-report.xsl";
// Whether the file at path holds byte for byte the plain-text stylesheet
// the program ships (data/en/text-report.xsl as built in): a report through
// it may be written without running it. An edited, missing or unreadable
// file is not.
[[nodiscard]] bool qx_is_shipped_text_report_stylesheet(const QelDescStr& path);

// The XML report (format 4; with 9, both report formats) and, derived,
// the HTML report (5), which differs only in its defaults.
class QxBivaneDocumentXmlExportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentXmlExportOptions();

  // The script members (see the member table in the source).
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  void copy_all(const QxBivaneDocumentExportOptions& other) override;
  QxBivaneDocumentExportOptions* clone() const override;
  void copy_settings(const QxBivaneDocumentExportOptions& other) override;
  bool equal_values(const QxBivaneDocumentExportOptions& other) const override;
  bool has_options_page() const override { return true; }
  // natural_extension with a leading dot; the format's when empty.
  QelDescStr get_natural_extension() const override;
  QelSavedError check_output_location(bool is_export_flag, int32_t interaction_mode, int32_t format,
                                      SVqUserSettings* answers, VqUserInterface* ui, QxBivaneDocument* document,
                                      wxWindow* parent, int32_t* chosen_format) override;
  QelSavedError set_location(int32_t access_mode, SSourceDescription* location) override;
  int32_t get_access_mode() const override { return output_location.access_mode; }
  QelSavedError add_location_to(bool is_export_flag, int32_t format,
                                CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) override;
  bool accepts_format(bool is_export_flag, int32_t format) const override;
  void set_sub_reports_format(int32_t format) override;
  int32_t get_sub_reports_format() const override { return sub_reports_format; }
  QelSavedError set_embed_file_reports(bool embed) override;
  bool get_embed_file_reports() const override { return embed_file_reports; }
  void set_single_document(bool single) override;
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override;
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override;

  // The folder title for a folder report, else the file title.
  const QelDescStr& get_report_title() const { return for_folders ? folder_report_title : file_report_title; }
  void set_report_title(const QelDescStr& title) { (for_folders ? folder_report_title : file_report_title) = title; }
  bool same_sub_report_format() const { return sub_reports_format == unique_format; }

  template <class V>
  void visit_members(V& v, bool with_state = true) {
    visit_export_location(v, u"output_options", output_location);
    v.required(u"folder_report_title", folder_report_title);
    v.required(u"file_report_title", file_report_title);
    if (with_state) v.required(u"for_folders", for_folders);
    v.enumerated(u"sub_reports_format", sub_reports_format, xml_members::Presence::required, qx_is_output_format);
    v.required(u"embed_file_reports", embed_file_reports);
    v.required(u"post_process_with_xsl", post_process_with_xsl);
    v.required(u"natural_extension", natural_extension);
    v.required(u"generate_artwork", generate_artwork);
  }

  SQxExportLocation output_location;
  QelDescStr folder_report_title;
  QelDescStr file_report_title;
  bool for_folders = false;
  int32_t sub_reports_format = QxOutputFormat::xml;
  bool embed_file_reports = false;
  QelDescStr post_process_with_xsl;
  QelDescStr natural_extension;
  bool generate_artwork = true;
  // Set while the statistics report is written; never stored.
  bool statistics_only = false;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentXmlExportOptions);
};

class QxBivaneDocumentHtmlExportOptions : public QxBivaneDocumentXmlExportOptions {
 public:
  // Format 5, sub-reports 5, the stylesheet "$(app_path)/$(language)/report.xsl"
  // and the extension "html".
  QxBivaneDocumentHtmlExportOptions();
  QxBivaneDocumentExportOptions* clone() const override;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentHtmlExportOptions);
};

// The patch export (format 3).
class QxBivaneDocumentUnixPatchExportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentUnixPatchExportOptions();

  // The script members (see the member table in the source).
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  void copy_all(const QxBivaneDocumentExportOptions& other) override;
  QxBivaneDocumentExportOptions* clone() const override;
  void copy_settings(const QxBivaneDocumentExportOptions& other) override;
  bool equal_values(const QxBivaneDocumentExportOptions& other) const override;
  bool has_options_page() const override { return true; }
  QelSavedError check_output_location(bool is_export_flag, int32_t interaction_mode, int32_t format,
                                      SVqUserSettings* answers, VqUserInterface* ui, QxBivaneDocument* document,
                                      wxWindow* parent, int32_t* chosen_format) override;
  QelSavedError set_location(int32_t access_mode, SSourceDescription* location) override;
  int32_t get_access_mode() const override { return output_location.access_mode; }
  QelSavedError add_location_to(bool is_export_flag, int32_t format,
                                CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) override;
  bool accepts_format(bool is_export_flag, int32_t format) const override;
  int32_t get_sub_reports_format() const override { return QxOutputFormat::unix_patch; }
  QelSavedError set_embed_file_reports(bool embed) override;
  bool get_embed_file_reports() const override { return true; }
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override;
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override;

  template <class V>
  void visit_members(V& v, bool with_state = true) {
    visit_export_location(v, u"output_options", output_location);
    v.enumerated(u"last_source", last_source, xml_members::Presence::required, qx_is_stored_role);
    v.enumerated(u"last_target", last_target, xml_members::Presence::required, qx_is_stored_role);
    v.enumerated(u"format", format, xml_members::Presence::required,
                 {QelUnixDiff::kFormatNormal, QelUnixDiff::kFormatContext, QelUnixDiff::kFormatUnified});
    v.required(u"context_lines", context_lines);
    if (with_state) v.required(u"single_file", single_file);
  }

  SQxExportLocation output_location;
  int32_t last_source = 5;  // 0 left, 1 right, 2 ancestor, 3 result, 5 not chosen
  int32_t last_target = 5;
  int32_t format = QelUnixDiff::kFormatUnified;  // a patch style of QelUnixDiff
  int32_t context_lines = 3;
  bool single_file = false;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchExportOptions);
};

// The patch import (format 3, input).
class QxBivaneDocumentUnixPatchImportOptions : public QxBivaneDocumentExportOptions, public IQxExportActionRunner {
 public:
  QxBivaneDocumentUnixPatchImportOptions();

  // The parsed patch and what documents record while applying it
  // (documents/doc_patch_import.h).
  class PatchData;
  class PatchState;

  // Reads the patch of the input location (a file, the clipboard, or
  // nothing for access mode 2) and parses it; an empty patch is logged as
  // a warning and still gives data. The data keeps a plain pointer to this
  // object, which must outlive it.
  QelSavedError read_input(int32_t direction, int32_t format, QxBivaneDocument* document, SVqUserSettings* settings,
                           VqUserInterface* ui, QxDocumentImportExportData*& data,
                           QxDocumentImportExportState*& extra) override;
  // The URL of a patch file name under the base: path_steps_to_remove
  // leading steps dropped, then the base's file system's relative URL.
  // Without a base the record's URL is cleared and 0 returned. Confines
  // nothing: a name with ".." may lead out of the base.
  [[nodiscard]] QelError resolve_item_url(IQxDCVFSUrl* base, const QelDescStr& name, QxUrlPtr& url) const;
  // The rejected text on the clipboard (reject_remain_to_clipboard) or in
  // the log: nothing for an empty text; the clipboard's code otherwise.
  [[nodiscard]] QelError put_rejects_in_clipboard(VqUserInterface* ui, const QelDescStr& rejected) const;
  // The comparison one file's patch goes into when it is not applied in
  // place: "edit" (mode 2) or "merge2" (any other mode) of the type under
  // the key ("texts" when empty), from (the patched source) on the left
  // with its cached information when given, and to (the target) as the
  // output: the left slot itself when both name one file. The document is loaded and compared,
  // and its own patch import options take this object's members with
  // preview off, the left as source, the right (mode 2: the left) as
  // target and the mode as application mode. The holder takes it.
  QelSavedError open_patched_comparison(QxApp* application, VqUserInterface* ui, int32_t mode,
                                        const QelDescStr& type_key, const SSourceDescription& from,
                                        const SSourceDescription& to, const SSourceCachedInformation* cache,
                                        SQxBivaneAllDocumentsOptions* all_options,
                                        QelSmartPtr<QxBivaneDocument>& holder);
  // A preview, or a document neither of folders nor of texts, gets its
  // patch in a new comparison (the delegate, with a reference); a text or
  // folder document without preview is patched in place (no delegate).
  QelSavedError prepare_target(int32_t direction, int32_t format, QxBivaneDocument* document,
                               SVqUserSettings* input_options, VqUserInterface* ui,
                               QxBvDocument*& delegate) override;
  // Shows a preview's result: the document finished with disposition 1,
  // then a folder document shows the patch state on its items and any
  // other has its first coordinator reload its views, frozen. Formats
  // other than the patch: nothing.
  int32_t apply_to_document(int32_t format, QxBivaneDocument* document, VqUserInterface* user_interface,
                            SVqUserSettings* answers, wxWindow* parent) override;
  int32_t apply_to_document(int32_t format, QxBivaneDocument* document, VqUserInterface* user_interface,
                            SVqUserSettings* answers, wxWindow* parent, QxDocumentImportExportState* state);
  // After-action 3 (a preview) is apply_to_document; other actions
  // QEL_ERR_NOT_SUPPORTED.
  [[nodiscard]] QelError run_action(int32_t action, int32_t format, QxBvDocument* document,
                                    SVqUserSettings* settings, VqUserInterface* ui, void* extra) override;

  // The script members (see the member table in the source).
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  void copy_all(const QxBivaneDocumentExportOptions& other) override;
  QxBivaneDocumentExportOptions* clone() const override;
  void copy_settings(const QxBivaneDocumentExportOptions& other) override;
  bool equal_values(const QxBivaneDocumentExportOptions& other) const override;
  bool has_options_page() const override { return true; }
  int32_t get_application_mode() const override { return application_mode; }
  // After an import: the application mode (15 in place: nothing).
  int32_t get_after_action(int32_t) const override { return application_mode; }
  QelSavedError check_output_location(bool is_export_flag, int32_t interaction_mode, int32_t format,
                                      SVqUserSettings* answers, VqUserInterface* ui, QxBivaneDocument* document,
                                      wxWindow* parent, int32_t* chosen_format) override;
  QelSavedError set_location(int32_t access_mode, SSourceDescription* location) override;
  int32_t get_access_mode() const override { return input_location.access_mode; }
  QelSavedError add_location_to(bool is_export_flag, int32_t format,
                                CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) override;
  bool accepts_format(bool is_export_flag, int32_t format) const override;
  int32_t get_sub_reports_format() const override { return QxOutputFormat::unix_patch; }
  QelSavedError set_embed_file_reports(bool embed) override;
  bool get_embed_file_reports() const override { return true; }
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override;
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override;

  template <class V>
  void visit_members(V& v, bool = true) {
    visit_export_location(v, u"input_options", input_location);
    v.enumerated(u"source", source, xml_members::Presence::required, qx_is_stored_role);
    v.enumerated(u"target", target, xml_members::Presence::required, qx_is_stored_role);
    v.required(u"reject_aside", reject_aside);
    // Always its number.
    v.custom(
        patch_forced_encoding,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return serializer.read_encoding(element, QEL_STR(u"patch_forced_encoding"), patch_forced_encoding);
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t) {
          return serializer.write_encoding(element, QEL_STR(u"patch_forced_encoding"), patch_forced_encoding, 0);
        });
    v.required(u"context_lines", context_lines);
    v.required(u"max_line_moves", max_line_moves);
    v.required(u"path_steps_to_remove", path_steps_to_remove);
    v.enumerated(u"reversed", reversed, xml_members::Presence::required, {0, 1, 2});
    v.enumerated(u"patching_may_remove", patching_may_remove, xml_members::Presence::required, {0, 1, 2});
    v.required(u"preview", preview);
    v.required(u"partial_application_allowed", partial_application_allowed);
    v.required(u"from_clipboard", from_clipboard);
    v.required(u"reject_to_file", reject_to_file);
    v.required(u"reject_remain_to_clipboard", reject_remain_to_clipboard);
    v.required(u"reject_extension", reject_extension);
    v.required(u"mark_patched_items", mark_patched_items);
  }

  SQxExportLocation input_location;
  int32_t source = 5;  // the side patched, a stored role (qx_is_stored_role)
  int32_t target = 5;  // the side receiving the result, the same
  int32_t reject_aside = 1;                 // 1 beside the first output source, else beside the left one
  uint32_t patch_forced_encoding = 0xFFFF;  // 0xFFFF: none forced
  // 0 or more: the option on with that many lines; negative: off, the
  // bitwise complement of the last number chosen.
  int32_t context_lines = -1;
  int32_t max_line_moves = -1;
  int32_t path_steps_to_remove = 0;
  int32_t reversed = 2;             // 0 forward, 1 reverse, 2 undecided
  int32_t patching_may_remove = 2;  // 0 no, 1 yes, 2 ask
  bool preview = true;
  bool partial_application_allowed = true;
  bool from_clipboard = false;
  bool reject_to_file = true;
  bool reject_remain_to_clipboard = true;
  QelDescStr reject_extension;
  bool mark_patched_items = true;
  // Set when the object is copied into a document opened for one patched
  // file; never stored.
  int32_t application_mode = kNoApplicationMode;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchImportOptions);
};

// The five classes under their export keys, in the order "status",
// "unixpatch_export", "unixpatch_import", "html_export", "xml_export";
// once, before any option set is made.
void register_document_export_options();
