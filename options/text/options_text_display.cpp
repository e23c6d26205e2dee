/*
 * Derives the shades of the text views from the stored state colours and carries the display
 * record to and from XML and scripts. A state's strong colour is computed first and region
 * backgrounds are blended from it, so a change to the unchanged background shifts both. Loading,
 * plain saving and most of the comparison run through visit_members, while a forced save opens the
 * element itself to put the derived colours ahead of the members. Scripts reach the members
 * through a separate table of offsets, so a new member they should see needs a row there as well.
 */
#include "options/text/options_text_display.h"

#include <iterator>
#include <optional>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "script/host/qel_type_description.h"
#include "script/qel_stack.h"
#include "script/qel_variant.h"


bool STextDisplayOptions::operator==(const STextDisplayOptions& other) const {
  // visit_members leaves reserved_flag out, so the member-wise comparison can't see it and it is
  // tested here. Another field kept out of the XML needs the same treatment to count in equality.
  return reserved_flag == other.reserved_flag && xml_members::equal(*this, other);
}

QelColour STextDisplayOptions::strong_colour(const QelColour& state_colour) const {
  // Weights are in 256ths, so 1016 is about 3.97 and the result lies beyond the state's own
  // colour. With an unchanged channel of 255 and a state channel of 245, ten below, the strong
  // channel is about forty below, near 215.
  return unchanged_text_background.blend(state_colour, kStrongWeight);
}

QelColour STextDisplayOptions::state_background_colour(const QelColour& state_colour) const {
  const QelColour strong = strong_colour(state_colour);
  // The second step covers a quarter of what the first left, so together they go 7/16 of the way:
  // from 255 towards 215, first 245, then about 237.
  return unchanged_text_background.blend(strong, kRegionWeight).blend(strong, kRegionWeight);
}

// --- XML ---------------------------------------------------------------------------------------

namespace {

// The colours the views and reports of a line pair use, derived from the
// state colours; written ahead of the members by full exports and never
// read back. The letters name the two sides' states: a inserted, c changed,
// i ignored change, r deleted, u unchanged.
int32_t write_derived_colours(XmlSerializer& serializer, XmlSerializer::Node* element,
                              const STextDisplayOptions& options) {
  const QelColour& unchanged = options.unchanged_text_background;
  // strong, stored and letters are parallel arrays indexed by state: inserted, changed, ignored,
  // deleted. Reordering one without the others would write colours under the wrong names.
  const QelColour strong[] = {options.strong_colour(options.inserted_text_background),
                              options.strong_colour(options.changed_text_background),
                              options.strong_colour(options.ignored_change_text_background),
                              options.strong_colour(options.deleted_text_background)};
  const QelColour* stored[] = {&options.inserted_text_background, &options.changed_text_background,
                               &options.ignored_change_text_background, &options.deleted_text_background};
  static const char16_t letters[] = u"acir";
  constexpr uint32_t states = 4;
  // Joins two state letters and a suffix: 'a', 'c' and "_text_bgcolor" give "ac_text_bgcolor".
  const auto pair_name = [](char16_t first, char16_t second, const char16_t* suffix) {
    std::u16string name{first, second};
    name += suffix;
    return QelDescStr(name.c_str());
  };
  int32_t result = QEL_OK;
  // Backgrounds: for each first state, the pairs with itself and the states
  // after it, then with the unchanged side.
  for (uint32_t x = 0; x < states; ++x) {
    // Starting at x gives each pair one name, "ac" but no "ca": ten pairs, and fourteen
    // backgrounds with the four beside unchanged text.
    for (uint32_t y = x; y < states; ++y) {
      // The order matters: the second state keeps its full quarter, while the first keeps 3/16 and
      // the unchanged background 9/16. For x equal to y this is the blend of
      // state_background_colour, and the two should stay in step.
      const QelColour colour = unchanged.blend(strong[x], STextDisplayOptions::kRegionWeight)
                                   .blend(strong[y], STextDisplayOptions::kRegionWeight);
      if (qel_is_error(result = serializer.write_colour(element, pair_name(letters[x], letters[y], u"_text_bgcolor"),
                                                        colour, true)))
        return result;
    }
    // Beside unchanged text the stored background is used as it is, without the strong colour.
    if (qel_is_error(result = serializer.write_colour(element, pair_name(letters[x], u'u', u"_text_bgcolor"),
                                                      *stored[x], true)))
      return result;
  }
  // Foregrounds: a state alone or beside unchanged text is its strong
  // colour, two states mix half and half; unchanged text keeps its own.
  for (uint32_t x = 0; x < states; ++x) {
    for (uint32_t y = x; y < states; ++y) {
      // An even mix, so unlike the region blend neither state outweighs the other.
      const QelColour colour = x == y ? strong[x] : strong[x].blend(strong[y], STextDisplayOptions::kPairWeight);
      if (qel_is_error(result = serializer.write_colour(element, pair_name(letters[x], letters[y], u"_text_fgcolor"),
                                                        colour, true)))
        return result;
    }
    if (qel_is_error(result = serializer.write_colour(element, pair_name(letters[x], u'u', u"_text_fgcolor"),
                                                      strong[x], true)))
      return result;
  }
  // The fifteenth foreground. There is no matching "uu" background here, as the unchanged
  // background is itself a member of the record.
  return serializer.write_colour(element, QEL_STR(u"uu_text_fgcolor"), options.unchanged_text_foreground, true);
}

}  // namespace

int32_t STextDisplayOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent) {
  return read_text_display_options(serializer, parent, element_name, *this);
}

int32_t STextDisplayOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent, bool force) const {
  // Without force the derived colours are left out and the record writer opens the element on its
  // own.
  if (!force) return write_text_display_options(serializer, parent, element_name, *this, false);
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = write_derived_colours(serializer, element, *this))) return result;
  // The element is already open, so it is passed as the parent with an empty name and the members
  // join the derived colours on it. Mode 1 writes members equal to their defaults too.
  if (qel_is_error(result = xml_members::write_record(serializer, element, QelDescStr(), *this, 1))) return result;
  return options_records::end_record(serializer, element_name, element);
}

// --- Script view ----------------------------------------------------------------------------------

namespace {

// A colour that null leaves unset; anything else as the optional colour
// takes it (undefined unsets it too, a text is parsed).
int32_t set_nullable_colour(QelInterpretStack& stack, void* address, const QelVariant& value, void* record,
                            const QelDescStr& path) {
  // Null is caught before the ordinary setter and stored as alpha 0, the record's mark for a
  // selection colour not chosen.
  if (value.is_null()) {
    *static_cast<QelColour*>(address) = QelColour(0, 0, 0, 0);
    return 0;
  }
  return qel_type_optional_colour.setter(stack, address, value, record, path);
}

int32_t get_nullable_colour(QelInterpretStack& stack, void* address, QelVariant& out, void* record,
                            const QelDescStr& path) {
  return qel_type_colour.getter(stack, address, out, record, path);
}

// Used for the two selection colours only; the other colours keep the plain colour type, without
// this handling of null.
const SQelTypeDescription kNullableColourType = {&set_nullable_colour, &get_nullable_colour};

#define QX_DISPLAY_ROW(name, member, type) \
  { QEL_STR(name), QEL_MEMBER_OFFSET(STextDisplayOptions, member), type }

// Sorted by exact name.
const SQelTypeMember kDisplayRows[] = {
    QX_DISPLAY_ROW(u"changed_text_bgcolor", changed_text_background, &qel_type_colour),
    {QEL_STR(u"conflict_marker"), QEL_MEMBER_OFFSET(STextDisplayOptions, conflict_marker), &qx_text_marker_type, 0},
    QX_DISPLAY_ROW(u"default_font", default_font, &qel_type_string),
    QX_DISPLAY_ROW(u"deleted_text_bgcolor", deleted_text_background, &qel_type_colour),
    QX_DISPLAY_ROW(u"display_line_endings", display_line_endings, &qel_type_bool),
    QX_DISPLAY_ROW(u"display_white_spaces", display_white_spaces, &qel_type_bool),
    QX_DISPLAY_ROW(u"ignored_change_text_bgcolor", ignored_change_text_background, &qel_type_colour),
    QX_DISPLAY_ROW(u"inserted_text_bgcolor", inserted_text_background, &qel_type_colour),
    QX_DISPLAY_ROW(u"linking_line_color", linking_line_colour, &qel_type_colour),
    QX_DISPLAY_ROW(u"selection_bgcolor", selection_background, &kNullableColourType),
    QX_DISPLAY_ROW(u"selection_fgcolor", selection_foreground, &kNullableColourType),
    QX_DISPLAY_ROW(u"show_ancestor", show_ancestor, &qel_type_bool),
    QX_DISPLAY_ROW(u"show_line_numbers", show_line_numbers, &qel_type_bool),
    QX_DISPLAY_ROW(u"show_margin", show_margin, &qel_type_bool),
    QX_DISPLAY_ROW(u"unchanged_text_bgcolor", unchanged_text_background, &qel_type_colour),
    QX_DISPLAY_ROW(u"unchanged_text_fgcolor", unchanged_text_foreground, &qel_type_colour),
    {QEL_STR(u"user_marker"), QEL_MEMBER_OFFSET(STextDisplayOptions, user_marker), &qx_text_marker_type, 0},
    QX_DISPLAY_ROW(u"wrap_lines", wrap_lines, &qel_type_bool),
};

#undef QX_DISPLAY_ROW

static_assert(sizeof(bool) == sizeof(uint8_t), "flags are read and written as bytes by scripts");

}  // namespace

// The record has no setter or getter of its own, so scripts work on it through its rows. The count
// is taken from the table and follows added rows.
const SQelTypeDescription qx_text_display_options_type = {nullptr, nullptr, nullptr, kDisplayRows,
                                                          std::size(kDisplayRows)};
