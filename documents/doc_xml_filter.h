#pragma once
// The XML converter: pretty-prints XML texts in memory (filter type 0,
// name "pretty-print-xml") or compacts them (type 1, "compact-xml"), over
// the XML pretty-print text filter. A pretty-print run can remember the
// tags it left untouched (its side effect); the compact run of the saving
// side then leaves those untouched too.
//
// XML, after the base's "active": "filter_type" (decimal),
// "tags_not_to_reformat", "reformat_all_tags", "do_not_indent",
// "remember_untouched_tags" ("yes"/"no"), all written and all required.
// Activation 0 never applies, 1 every text source, any other XML sources
// only ("text/xml" by the simple text recogniser).
#include <cstdint>
#include <memory>

#include "diff/text/qel_xml_pretty_print.h"
#include "documents/doc_filters.h"

class QxBivaneXmlFilterOptions;

// The tags one pretty-print run left untouched.
class QxBivaneXmlFilterSideEffects final : public QxBivaneFilterSideEffects {
 public:
  explicit QxBivaneXmlFilterSideEffects(const QelDescStr& tags) : remembered_tags(tags) {}
  QelDescStr remembered_tags;
};

class QxBivaneXmlFilter final : public QxBivaneTextFilter {
 public:
  QxBivaneXmlFilter() = default;
  // The tag list is the options' with the extra tags appended after a comma.
  QxBivaneXmlFilter(QxBivaneXmlFilterOptions* options, const QelDescStr& extra_tags);

  QelTextFilter* get_text_filter() override { return m_filter.get(); }
  // The remembered tags when at least one character was remembered.
  QelRefPtr<QxBivaneFilterSideEffects> get_side_effects() override;
  const QelDescStr& remembered_tags() const noexcept { return m_remembered; }

 private:
  QelSerializableSmartPtr<QxBivaneXmlFilterOptions> m_options;
  std::unique_ptr<QelXmlPrettyPrintTextFilter> m_filter;
  QelDescStr m_remembered;
  wxDECLARE_DYNAMIC_CLASS(QxBivaneXmlFilter);
};

class QxBivaneXmlFilterOptions : public QxCountedObject<QxBivaneFilterOptions> {
 public:
  static constexpr int32_t kPrettyPrint = 0;
  static constexpr int32_t kCompact = 1;

  // No filter type until one is read or set (get_name refuses it).
  QxBivaneXmlFilterOptions() = default;
  QxBivaneXmlFilterOptions(int32_t type, const QelDescStr& tags, bool reformat_all, bool no_indent,
                           bool remember);
  QxBivaneXmlFilterOptions(const QxBivaneXmlFilterOptions& other);

  // For a compact record that remembers, the remembered tags of the
  // sources' side effects join its tag list.
  QxBivaneFilter* create_filter(int32_t role, QxBivaneSideEffectLists* side_effects) override;
  // The dialog "xml_filter" of the window registry ("texts"), which edits
  // a copy of the record (request value: the filter type, text: the
  // remembered tags); OK takes the tag list and the three flags, a cancel
  // (QEL_ERR_CANCELED) changes nothing.
  int32_t edit(wxWindow* parent, QxBivaneSideEffectLists* side_effects) override;
  // "pretty-print-xml" or "compact-xml"; QelError QEL_ERR_INCONSISTENT
  // "Bad filter type for XML filter options" for another type.
  QelDescStr get_name() const override;
  bool applies_to(QxApp* app, SSourceDescription* source, QelByteStream* content, SEncodingProperties* encoding,
                  const SQxFilterExpectation& expectation, int32_t role,
                  QxBivaneSideEffectLists* side_effects) override;
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override;
  // Each member required; then the name is computed anew (a bad type
  // throws as get_name does).
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override;
  // Activation, type, tags and the three flags (not the name).
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

  int32_t filter_type = -1;
  QelDescStr tags_not_to_reformat;
  bool reformat_all_tags = false;
  bool do_not_indent = false;
  bool remember_untouched_tags = true;

 private:
  void compute_name();
  QelDescStr m_name;
  wxDECLARE_DYNAMIC_CLASS(QxBivaneXmlFilterOptions);
};

// The remembered tags of every XML side effect of the four sources, in
// source order, the empty ones left out, joined with ",".
QelDescStr collect_remembered_tags(const QxBivaneSideEffectLists* side_effects);

// Registers the maker of the two standard XML converters with the options
// model: mode 0 "pretty-print-xml", mode 1 "compact-xml", empty tag list,
// not all tags, indented, remembering, activation 2.
void qx_register_xml_filter_maker();
