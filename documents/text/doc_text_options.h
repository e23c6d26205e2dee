#pragma once
// The option classes of the text document type, over the records and
// section readers and writers of the options model (options/text/):
//
// QxBvTextDiffOptions (wx class "QxBvTextDiffOptions", creatable by name)
// is the per-type options record an option set holds under "texts": the
// sections "display" (the decorations record), "comparison" (the text
// comparison options) and "reports", in that order, each also a script
// member of the same name. The six matching flags are always written and
// mandatory (a section without one reads as QEL_ERR_BAD_FORMAT); other
// members are left out when equal to their defaults unless forced. The
// look and feel of the comparison and treat_changed_as_inserted_deleted of
// the display are for scripts only.
//
// QxBvTextFileTypeOptions (wx class "QxBvTextFileTypeOptions", creatable
// by name) is what a text file type holds: the sections "edition",
// "filters" and "ignorable_text", script members "edition", "filters" and
// "ignorable". A new object holds the two standard XML converters
// ("pretty-print-xml" loading, "compact-xml" saving). Its load first moves
// the older layout, the two line rules as attributes of the file type's
// own element, into a child "ignorable_text".
//
// Both: assignment and equality take only their own class (another one
// throws QelError QEL_ERR_TYPE and changes nothing); aspect 1 compares the
// part that decides a new comparison (the comparison record, look and feel
// included; the filters on their active converters), every other aspect
// answers false.
#include <cstdint>

#include "diff/text/qel_text_diff_merge.h"
#include "diff/text/qel_text_options.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/filetypes/options_file_types.h"
#include "options/records/options_load_save_pair.h"
#include "options/text/options_text_decorations.h"
#include "options/text/options_text_file_type.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class SQxBivaneAllDocumentsOptions;

class QxBvTextDiffOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  QxBvTextDiffOptions() = default;
  QxBvTextDiffOptions(const QxBvTextDiffOptions& other);
  QxBvTextDiffOptions& operator=(const QxBvTextDiffOptions&) = delete;
  ~QxBvTextDiffOptions() override = default;

  // The three sections in the element (empty name: parent itself); force
  // writes every member. The first code of QEL_ERR_FIRST or more.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // The three sections in order; the first failure stops, the records read
  // before it keeping their new values.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // "comparison", "display", "reports".
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // Every member of the other but the display's language.
  void assign_except_language(const IQxConfigurationObject& source);
  // Aspect 1: the comparison records equal, look and feel included.
  bool is_equivalent(const IQxConfigurationObject& other, int32_t aspect) const override;
  bool is_aspect_equal(const IQxConfigurationObject& other, int32_t aspect) const {
    return is_equivalent(other, aspect);
  }
  // The three records equal, the members scripts alone see included.
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

  STextDecorationOptions display;
  STextComparisonOptions comparison;
  STextReportOptions reports;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBvTextDiffOptions);
};

class QxBvTextFileTypeOptions : public QxCountedObject<SQxBivaneSpecificFileTypeOptions> {
 public:
  // The defaults, with the two standard XML converters.
  QxBvTextFileTypeOptions();
  QxBvTextFileTypeOptions(const QxBvTextFileTypeOptions& other);
  QxBvTextFileTypeOptions& operator=(const QxBvTextFileTypeOptions&) = delete;
  ~QxBvTextFileTypeOptions() override = default;

  // "texts".
  QelDescStr get_document_type_key() const override;

  // The three sections in the element (empty name: parent itself); force
  // is the full form (encodings by name, every member).
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // The older layout moved on the element (the named child of parent, or
  // parent itself), then the three sections; the first failure stops.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // "edition", "filters", "ignorable".
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // The default encoding, the saving record by value, both tab members,
  // the filters and the six ignorable members.
  void assign(const IQxConfigurationObject& source) override;
  void transfer(const IQxConfigurationObject& source) override { assign(source); }
  // Aspect 1: the filters equal on their active converters, in order (as
  // documents tell that their converters changed; identities not compared).
  bool is_equivalent(const IQxConfigurationObject& other, int32_t aspect) const override;
  bool is_aspect_equal(const IQxConfigurationObject& other, int32_t aspect) const {
    return is_equivalent(other, aspect);
  }
  // The edition, filters and ignorable records equal (the filter lists fully,
  // their entries' identities included).
  bool is_equal(const IQxConfigurationObject& other) const override;

  STextEditionOptions edition;
  SQxBivaneLoadSavePair filters;
  STextIgnorableOptions ignorable;

 private:
  wxDECLARE_DYNAMIC_CLASS(QxBvTextFileTypeOptions);
};

// The option set's member under "texts" of its per-type options and of its
// default file-type options, made from the declared class on the first
// request. The set owns them (no reference is kept for the caller). A
// member of another class (a settings file may name any class there) is
// replaced by the declared class's defaults. The key must be declared with
// these classes: anything else is a programming error, which assertions
// report and which answers null.
QxBvTextDiffOptions* get_text_document_options(SQxBivaneAllDocumentsOptions& options);
QxBvTextFileTypeOptions* get_text_file_type_options(SQxBivaneAllDocumentsOptions& options);
// The text options that a user file type holds, else (no file type, one
// that is gone, or one whose options are of another class) the set's
// default text file-type options.
QxBvTextFileTypeOptions* find_text_file_type_options(SQxBivaneAllDocumentsOptions& options, const QelGuid& file_type);

// The questions a text document asks of its options.
namespace QxTextDocumentOptions {

// Whether a change from the current to the new option set calls for a new
// comparison: the "texts" comparison records differ in a member other than
// the look and feel; or the shared documents options differ; or the
// "texts" file-type options differ in their filters (on the active
// converters, as aspect 1 compares them) or in their ignorable records.
// The display, the report options and the look and feel alone never do.
bool options_need_recompare(SQxBivaneAllDocumentsOptions& current, SQxBivaneAllDocumentsOptions& next);

// Whether the texts a document read under the current option set would be
// read otherwise under the new one: the "texts" default file types' active
// loading converters differ (a set without them differs from one with).
bool loading_converters_differ(SQxBivaneAllDocumentsOptions& current, SQxBivaneAllDocumentsOptions& next);

// A new file addendum with its defaults into addendum; when the set's
// "texts" options ignore ignorable lines, the six ignorable members of the
// source's file-type options (none: the defaults stay) are copied into it.
void make_file_addendum(QelSmartPtr<QelTextDiffMerge::SFileAddendum>& addendum,
                        SQxBivaneAllDocumentsOptions& options, const QxBvTextFileTypeOptions* source_file_type);

}  // namespace QxTextDocumentOptions
