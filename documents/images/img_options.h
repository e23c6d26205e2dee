#pragma once
// QxBvImageDiffOptions (wx class "QxBvImageDiffOptions", creatable by name):
// the options record of the image document type, the entry "images" of an
// option set. It is the pixel comparison's parameters (SDiffOptions) with
// the viewer's display choices and the contents of image reports.
//
// XML, in the record's element (its owner's name; empty: the parent), in
// this order: "default_view", "display_difference_image", the children
// "limit_inside" and "limit_miniatures_inside" (attributes "x" and "y"),
// "respect_aspect_ratio", "use_for_reports", "use_for_unattended_merge",
// "reports_summary", "reports_details", "reports_show_miniatures",
// "reports_show_images_aside_diff", then the comparison parameters as
// attributes of the same element (options/images/options_image_diff.h).
// Every key is written. Reading stops at the first failure, later fields
// unchanged: an absent key of the first eleven gives QEL_ERR_XML_NODE with
// the serializer's description, a size element without "x" or "y"
// QEL_ERR_BAD_FORMAT, and the comparison part its own codes (a colour that
// is absent, does not parse or has alpha 0 reads as unset).
//
// Scripts: "comparison" (the comparison parameters and
// "respect_aspect_ratio"), "display"."style" ("difference" 2,
// "blank-similar" 4; any other style reads as ""), "reports" ("details",
// "display_difference_image" as "always" 0 / "only-if-diff" 1 / "never" 2,
// "limit_inside", "limit_miniatures_inside" as {x, y}, "show_images_aside_diff",
// "show_miniatures", "summary"), "use_for_reports", "use_for_unattended_merge".
// A name outside a list raises Error "invalid value '$0'".
//
// Copy and equality: every field; another class throws QelError
// QEL_ERR_TYPE. Equivalence, mode 1 only (what decides whether a file pair
// is compared without a user): the same use_for_unattended_merge and, when
// it is set, the same comparison parameters, default_view, sizes and
// respect_aspect_ratio.
#include <cstdint>

#include <wx/gdicmn.h>

#include "foundation/core/qel_desc_str.h"
#include "options/filetypes/options_document_types.h"
#include "options/images/options_image_diff.h"
#include "options/records/options_window_records.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QxBvImageDiffOptions : public QxCountedObject<IQxConfigurationObject>, public QxImagesDiff::SDiffOptions {
 public:
  // What reports show of a pair's difference image.
  enum : int32_t { kShowAlways = 0, kShowIfDifferent = 1, kShowNever = 2 };

  QxBvImageDiffOptions() = default;
  ~QxBvImageDiffOptions() override = default;

  bool respect_aspect_ratio = true;
  bool use_for_unattended_merge = false;
  bool use_for_reports = true;
  int32_t default_view = 2;
  wxSize limit_inside{640, 480};
  wxSize limit_miniatures_inside{80, 60};
  int32_t display_difference_image = kShowIfDifferent;
  bool reports_summary = true;
  bool reports_details = true;
  bool reports_show_miniatures = true;
  bool reports_show_images_aside_diff = false;

  QxImagesDiff::SDiffOptions& comparison() { return *this; }
  const QxImagesDiff::SDiffOptions& comparison() const { return *this; }

  // The members in the order of the XML element.
  template <class V>
  void visit_members(V& v) {
    v.required(u"default_view", default_view);
    v.required(u"display_difference_image", display_difference_image);
    size_member(v, u"limit_inside", limit_inside);
    size_member(v, u"limit_miniatures_inside", limit_miniatures_inside);
    v.required(u"respect_aspect_ratio", respect_aspect_ratio);
    v.required(u"use_for_reports", use_for_reports);
    v.required(u"use_for_unattended_merge", use_for_unattended_merge);
    v.required(u"reports_summary", reports_summary);
    v.required(u"reports_details", reports_details);
    v.required(u"reports_show_miniatures", reports_show_miniatures);
    v.required(u"reports_show_images_aside_diff", reports_show_images_aside_diff);
    QxImagesDiff::SDiffOptions& part = comparison();
    v.custom(
        part,
        [&part](XmlSerializer& s, XmlSerializer::Node* e) {
          return read_image_comparison_options(s, e, QelDescStr(), part);
        },
        [&part](XmlSerializer& s, XmlSerializer::Node* e, uint32_t mode) {
          return write_image_comparison_options(s, e, QelDescStr(), part, mode != 0);
        });
  }

  // "QxBvImageDiffOptions".
  QelDescStr get_class_name() const override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  void assign(const IQxConfigurationObject& source) override;
  bool is_equal(const IQxConfigurationObject& other) const override;
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;
  // Whether a comparison made under one record is stale under the other:
  // the comparison parameters or the view style differ.
  bool comparison_differs(const QxBvImageDiffOptions& other) const;

 private:
  // A size child: absent, QEL_ERR_XML_NODE (the serializer's description
  // kept); "x" or "y" missing, QEL_ERR_BAD_FORMAT.
  template <class V>
  static void size_member(V& v, const char16_t* name, wxSize& size) {
    v.custom(
        size, [name, &size](XmlSerializer& s, XmlSerializer::Node* e) { return read_size(s, e, QelDescStr(name), size); },
        [name, &size](XmlSerializer& s, XmlSerializer::Node* e, uint32_t mode) {
          return write_size(s, e, QelDescStr(name), size, mode);
        });
  }

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBvImageDiffOptions);
};

// The option set's entry "images": its options class is
// QxBvImageDiffOptions, without file-type options. Registered on the first
// call (a key registered before takes the class); the entry is answered.
const SQxRegisteredDocumentType* qx_register_image_option_classes();
