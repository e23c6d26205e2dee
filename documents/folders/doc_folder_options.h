#pragma once
// The comparison options of the folder document type.
//
// QxBvFoldersDiffOptions (wx class "QxBvFoldersDiffOptions", creatable by
// name) is the per-type options record an option set holds under
// "folders": the display record, the comparison criteria (with their
// filters and both rules sets) and the report record of options/folders/,
// owned by value. XML: the children "display", "comparison" and "reports"
// of its element, in that order; reading takes them in the same order and
// stops at the first failure (an absent section QEL_ERR_XML_NODE, a
// missing mandatory member QEL_ERR_BAD_FORMAT), the sections read before
// it keeping their new values. Scripts see the members "comparison",
// "display" and "reports".
//
// Assignment, transfer and equality take only this class (another one
// throws QelError QEL_ERR_TYPE and changes nothing). Aspect 1 asks whether
// the same identities would be computed: the comparison rules without the
// filters and rules sets (SFolderComparisonCriteria::equals_without_rules);
// every other aspect, and another class, answer false.
//
// Linking this unit in registers the options model's entry of the folder
// type under "folders" before any option set is made (static
// initialisation, as the document types register), so that every set
// declares its "folders" member with this class.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "options/filetypes/options_document_types.h"
#include "options/folders/options_folder_criteria.h"
#include "options/folders/options_folder_display.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class SQxBivaneAllDocumentsOptions;

class QxBvFoldersDiffOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // The defaults of the three records (both rules sets with their default
  // rules).
  QxBvFoldersDiffOptions() = default;
  // The three records; the rules sets' contents in sets of the copy's own.
  QxBvFoldersDiffOptions(const QxBvFoldersDiffOptions& other);
  QxBvFoldersDiffOptions& operator=(const QxBvFoldersDiffOptions&) = delete;
  ~QxBvFoldersDiffOptions() override = default;

  // The three sections in the element (empty name: parent itself); force
  // writes every member. 0, or the first code of QEL_ERR_FIRST or more.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // "display", "comparison", "reports" in order; the first code of
  // QEL_ERR_FIRST or more stops the reading and is answered.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // "comparison", "display", "reports".
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // The comparison criteria (time shifts, filters and the rules of both
  // sets included), then the display and the report records.
  void assign(const IQxConfigurationObject& source) override;
  // Aspect 1: the criteria equal without their filters and rules.
  bool is_equivalent(const IQxConfigurationObject& other, int32_t aspect) const override;
  bool is_aspect_equal(const IQxConfigurationObject& other, int32_t aspect) const {
    return is_equivalent(other, aspect);
  }
  // Equal display records, SFolderComparisonCriteria::equals and equal
  // report records.
  bool is_equal(const IQxConfigurationObject& other) const override;

  SFolderComparisonCriteria comparison;
  SFolderDisplayOptions display;
  SFolderReportOptions reports;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBvFoldersDiffOptions);
};

// "folders": the key of the folder type's options in every option set.
const QelDescStr& qx_folders_options_key();

// The options model's entry of the folder type ("folders", "Folder
// Document", "Browser", this options class, no file-type options, a
// comparison of collections, kind 1), registered by this unit's static
// initialisation; a program that compares folders calls it so that the
// unit is linked in.
const SQxRegisteredDocumentType& qx_folders_document_options_entry();

// The option set's member under "folders" of its per-type options, made
// from the declared class on the first request. The set owns it (no
// reference is kept for the caller); a member of another class is a
// programming error, which assertions report and which answers null.
QxBvFoldersDiffOptions* get_folder_options_from_config(SQxBivaneAllDocumentsOptions& options);
