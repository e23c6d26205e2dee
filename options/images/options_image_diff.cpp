// The image comparison parameters: equality, XML form and script view.
#include "options/images/options_image_diff.h"

#include <vector>

using QxImagesDiff::SDiffOptions;

bool SDiffOptions::equals(const SDiffOptions& o) const { return xml_members::equal(*this, o); }

namespace {

const std::vector<SQelTypeMember> kRows = xml_members::script_rows<SDiffOptions>();

}  // namespace

const SQelTypeDescription qx_type_image_diff_options = {nullptr, nullptr, nullptr, kRows.data(),
                                                        static_cast<uint32_t>(kRows.size())};
