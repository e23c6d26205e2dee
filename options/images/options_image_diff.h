#pragma once
// The parameters of the pixel comparison of two images: the thresholds
// that separate equal, nearly equal and different pixels, channel-by-
// channel comparison, the colours of the difference image, the blanking
// colour, and which statistics are computed. The image comparison options
// derive from the record and write it after their own members, as
// attributes of the same element.
//
// XML, attributes in this order: "exactness_threshold",
// "difference_threshold", "chanel_per_chanel" (so spelt), "exact_colour",
// "diff_colour", "intermediate_colour", "blanking_colour", "compute_psnr",
// "simple_diff_counters". The thresholds and flags are mandatory and always
// written; a colour is never mandatory: absent, or a text that is no
// colour, it reads as unset, and an unset colour is never written.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

namespace QxImagesDiff {

// An alpha of 0: no colour.
inline const QelColour kUnsetColour(0, 0, 0, 0);

struct SDiffOptions {
  int32_t exactness_threshold = 0;
  int32_t difference_threshold = 20;
  bool chanel_per_chanel = false;
  QelColour exact_colour{0xFF, 0xFF, 0xFF};
  QelColour diff_colour{0x00, 0x00, 0x00};
  // Unset: intermediate pixels blend the exact and the different colour.
  QelColour intermediate_colour = kUnsetColour;
  QelColour blanking_colour{0xFF, 0xFF, 0xFF};
  bool compute_psnr = false;
  bool simple_diff_counters = true;

  bool equals(const SDiffOptions& other) const;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"exactness_threshold", exactness_threshold);
    v.mandatory(u"difference_threshold", difference_threshold);
    v.mandatory(u"chanel_per_chanel", chanel_per_chanel);
    v.lenient(u"exact_colour", exact_colour);
    v.lenient(u"diff_colour", diff_colour);
    v.lenient(u"intermediate_colour", intermediate_colour);
    v.lenient(u"blanking_colour", blanking_colour);
    v.mandatory(u"compute_psnr", compute_psnr);
    v.mandatory(u"simple_diff_counters", simple_diff_counters);
  }
};

}  // namespace QxImagesDiff

// The record's element (empty name: the parent itself, as the image options
// use it). Codes as the records' convention says; a missing threshold or
// flag gives QEL_ERR_BAD_FORMAT with the thread's description cleared, and
// the members read before a failure keep their new values.
inline constexpr auto& read_image_comparison_options = xml_members::read_record<QxImagesDiff::SDiffOptions>;
inline constexpr auto& write_image_comparison_options = xml_members::write_forced_record<QxImagesDiff::SDiffOptions>;

// The script view of the record, under the field names (the image options
// add their own "respect_aspect_ratio" beside it).
extern const SQelTypeDescription qx_type_image_diff_options;
