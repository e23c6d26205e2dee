#pragma once
// The display record of an option set: the font and display switches of the
// text views, the user's and the conflict margin markers, and the colours of
// the comparison states with the arithmetic that derives the colours of
// regions and of pairs of states from them.
//
// XML ("display_options" in an option set): "default_font",
// "display_line_endings", "display_white_spaces", "wrap_lines" ("yes"),
// "show_margin", the child "user_marker", "show_line_numbers",
// "show_ancestor", the child "conflict_marker", then the colours
// "unchanged_text_bgcolor", "unchanged_text_fgcolor" ("#000000"),
// "inserted_text_bgcolor", "deleted_text_bgcolor", "changed_text_bgcolor",
// "ignored_change_text_bgcolor" ("#F3F6D6"), "linking_line_color",
// "selection_bgcolor" and "selection_fgcolor", in that order. Members
// without a default are mandatory, but for the colours, which read as unset
// when absent (or when their text is no colour) and are never written
// unset. The writer leaves out the three members with defaults when equal to
// them unless forced; the first failing code ends either direction, and the
// reader's members read before it keep their new values.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/text/options_text_marker.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

struct SQelTypeDescription;

struct STextDisplayOptions {
  // The weights of the colour arithmetic: a state's strong colour lies about
  // four times as far from the unchanged background as the state's own
  // background; regions move a quarter of the way, pairs of states mix half
  // and half.
  static constexpr uint32_t kStrongWeight = 1016;
  static constexpr uint32_t kRegionWeight = 64;
  static constexpr uint32_t kPairWeight = 128;

  static QelColour default_unchanged_text_foreground() { return QelColour(0, 0, 0); }
  static QelColour default_ignored_change_text_background() { return QelColour(0xF3, 0xF6, 0xD6); }

  // A native font description (wxFontBase::GetNativeFontInfoDesc); empty:
  // not chosen (the option set fills it in, a view without it uses the
  // system's GUI font).
  QelDescStr default_font;
  bool display_line_endings = false;
  bool display_white_spaces = false;
  bool wrap_lines = true;
  bool show_margin = true;
  // Compared with the record but neither saved nor seen by scripts.
  bool reserved_flag = true;
  STextMarker user_marker{STextMarker::kShapeRoundedRect, QelColour(0x00, 0xFF, 0xFF), QelColour(0, 0, 0)};
  STextMarker conflict_marker{STextMarker::kShapeShortArrow, QelColour(0xE6, 0x00, 0x00), QelColour(0, 0, 0)};
  // The base of every derived colour.
  QelColour unchanged_text_background = QelColour(0xFF, 0xFF, 0xFF);
  QelColour unchanged_text_foreground = default_unchanged_text_foreground();
  QelColour inserted_text_background = QelColour(0xB6, 0xD5, 0xE8);
  QelColour deleted_text_background = QelColour(0xFF, 0xCA, 0xFF);
  QelColour changed_text_background = QelColour(0xC6, 0xFF, 0xC6);
  QelColour ignored_change_text_background = default_ignored_change_text_background();
  QelColour linking_line_colour = QelColour(0, 0, 0);
  bool show_line_numbers = true;
  bool show_ancestor = true;
  // Unset (alpha 0) when none is chosen.
  QelColour selection_background = QelColour(0, 0, 0, 0);
  QelColour selection_foreground = QelColour(0, 0, 0, 0);

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"default_font", default_font);
    v.mandatory(u"display_line_endings", display_line_endings);
    v.mandatory(u"display_white_spaces", display_white_spaces);
    v.optional(u"wrap_lines", wrap_lines, true);
    v.mandatory(u"show_margin", show_margin);
    v.record(u"user_marker", user_marker);
    v.mandatory(u"show_line_numbers", show_line_numbers);
    v.mandatory(u"show_ancestor", show_ancestor);
    v.record(u"conflict_marker", conflict_marker);
    v.lenient(u"unchanged_text_bgcolor", unchanged_text_background);
    v.lenient(u"unchanged_text_fgcolor", unchanged_text_foreground, default_unchanged_text_foreground());
    v.lenient(u"inserted_text_bgcolor", inserted_text_background);
    v.lenient(u"deleted_text_bgcolor", deleted_text_background);
    v.lenient(u"changed_text_bgcolor", changed_text_background);
    v.lenient(u"ignored_change_text_bgcolor", ignored_change_text_background, default_ignored_change_text_background());
    v.lenient(u"linking_line_color", linking_line_colour);
    v.lenient(u"selection_bgcolor", selection_background);
    v.lenient(u"selection_fgcolor", selection_foreground);
  }

  // Every member but the markers' bitmaps; the font by exact comparison.
  bool operator==(const STextDisplayOptions& other) const;
  bool operator!=(const STextDisplayOptions& other) const { return !(*this == other); }
  // The same, for the descriptions that hold the record.
  bool equals(const STextDisplayOptions& other) const { return *this == other; }

  // read_text_display_options.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);
  // Forced (full exports): the 29 derived colours first, forced, as
  // attributes of the element, then the members; otherwise the members
  // alone (write_text_display_options).
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) const;

  // The unchanged background blended towards the state's colour with the
  // strong weight.
  QelColour strong_colour(const QelColour& state_colour) const;
  // The background of a region of that state (the legends' colours): the
  // unchanged background moved a quarter towards the strong colour S, then
  // a quarter again.
  QelColour state_background_colour(const QelColour& state_colour) const;
};

inline constexpr auto& read_text_display_options = xml_members::read_record<STextDisplayOptions>;
inline constexpr auto& write_text_display_options = xml_members::write_forced_record<STextDisplayOptions>;

// The record's members for scripts (the member "display" of an option set):
// booleans, "default_font" a text, colours as colour texts (the two
// selection colours also take null: unset), the markers as nested records.
extern const SQelTypeDescription qx_text_display_options_type;
