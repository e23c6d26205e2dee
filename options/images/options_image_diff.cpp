// The image comparison parameters: equality, XML form and script view.
#include "options/images/options_image_diff.h"

#include <vector>

using QxImagesDiff::SDiffOptions;

bool SDiffOptions::equals(const SDiffOptions& o) const { return xml_members::equal(*this, o); }

int32_t write_image_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& element_name, const SDiffOptions& r, bool force) {
  return xml_members::write_record(serializer, parent, element_name, r, force ? 1 : 0);
}

int32_t read_image_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, SDiffOptions& r) {
  return xml_members::read_record(serializer, parent, element_name, r);
}

namespace {

const std::vector<SQelTypeMember> kRows = xml_members::script_rows<SDiffOptions>();

}  // namespace

const SQelTypeDescription qx_type_image_diff_options = {nullptr, nullptr, nullptr, kRows.data(),
                                                        static_cast<uint32_t>(kRows.size())};
