#pragma once
// Records of windows and their appearance that the settings embed: the
// main-window layout with the docking perspectives of the document pages
// per document type, one style of a syntax-colouring lexer with its font,
// and a width-and-height pair.
//
// Every reader takes the serializer, the parent element (null: the root),
// the element name (empty: the parent itself) and the record; it answers 0,
// QEL_ERR_XML_NODE when the record's element is absent (the owner decides),
// QEL_ERR_BAD_FORMAT when a mandatory member is absent (the thread's
// description cleared), or the first other failure's code. Members read
// before a failure keep their new values. Writers take a mode word: mode 0
// (the settings files) leaves out members equal to their defaults, any
// other mode writes every member.
#include <cstdint>

#include <wx/gdicmn.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"

// --- Main-window layout -------------------------------------------------------------------------

// Document-type key ("texts", "folders", ...) to a docking perspective. Keys
// hash and compare in UTF-8.
using QxPerspectiveDictionary = CQELCPDictionary<QelDescStrE<QelEncoding::utf8>, QelDescStr>;

struct SQxBivaneFrameLayout {
  // The size the main window takes when none is recorded.
  static constexpr int32_t kDefaultWidth = 1000;
  static constexpr int32_t kDefaultHeight = 700;

  bool maximized = false;
  int32_t frame_x = -1;
  int32_t frame_y = -1;
  int32_t frame_height = 0;
  int32_t frame_width = 0;
  QelDescStr panels_perspective;
  QelDescStr help_settings;
  QelDescStr launcher_columns;
  QelDescStr comments;
  QxPerspectiveDictionary per_doc_type_perspectives;

  // A size is recorded when both its numbers are non-zero; the main window
  // then takes the recorded position and size, otherwise the system's
  // default position with kDefaultWidth x kDefaultHeight.
  bool has_recorded_size() const { return frame_height != 0 && frame_width != 0; }
  wxSize window_size() const;

  // Exchanges every member with the other's, the dictionary without a copy.
  void swap(SQxBivaneFrameLayout& other) noexcept;

  // The scalar members (read_frame_layout, write_frame_layout); the
  // dictionary is the hand-written part of load and save.
  template <class V>
  void visit_members(V& v) {
    v.optional(u"maximized", maximized, false);
    v.optional(u"frame_x", frame_x, -1);
    v.optional(u"frame_y", frame_y, -1);
    v.optional(u"frame_height", frame_height, 0);
    v.optional(u"frame_width", frame_width, 0);
    v.optional(u"panels_perspective", panels_perspective, QelDescStr());
    // Kept when absent and written always, so that an older reader keeps
    // them as they are.
    v.kept(u"help_settings", help_settings);
    v.kept(u"launcher_columns", launcher_columns);
    v.kept(u"comments", comments);
  }

  // The element ("layout" in the settings) holds the dictionary
  // "per_doc_type_perspectives" as its child, then the scalar members as its
  // attributes. The reader empties the dictionary first; an absent
  // dictionary element leaves it empty; a key read twice answers
  // QEL_ERR_INCONSISTENT "duplicated key while loading dictionary from xml"
  // with the entries before it kept; an item without "doc-type" or
  // "perspective" answers QEL_ERR_BAD_FORMAT.
  int32_t load(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name);
  int32_t save(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
               uint32_t mode) const;
};

// The scalar members only: "maximized", "frame_x", "frame_y",
// "frame_height", "frame_width" and "panels_perspective" with their
// defaults; "help_settings", "launcher_columns" and "comments" are kept
// when absent and always written.
inline constexpr auto& read_frame_layout = xml_members::read_record<SQxBivaneFrameLayout>;
inline constexpr auto& write_frame_layout = xml_members::write_record<SQxBivaneFrameLayout>;

// --- Syntax-colouring styles --------------------------------------------------------------------

class SQxSyntaxColouringLexer;

// The appearance of a style. A new font is all zero: neither colour set,
// not bold, not italic.
struct SQxSyntaxColouringFont {
  // The defaults of a "font" element's absent attributes.
  static QelColour default_text_colour() { return QelColour(0, 0, 0); }
  static QelColour default_background_colour() { return QelColour(0xFF, 0xFF, 0xFF); }

  QelColour text_colour = QelColour(0, 0, 0, 0);
  QelColour background_colour = QelColour(0, 0, 0, 0);
  bool bold = false;
  bool italic = false;

  bool operator==(const SQxSyntaxColouringFont& other) const;
  bool operator!=(const SQxSyntaxColouringFont& other) const { return !(*this == other); }
  // Takes the other's members; whether anything changed.
  bool assign(const SQxSyntaxColouringFont& other);

  template <class V>
  void visit_members(V& v) {
    v.optional(u"color", text_colour, default_text_colour());
    v.optional(u"bgcolor", background_colour, default_background_colour());
    v.optional(u"bold", bold, false);
    v.optional(u"italic", italic, false);
  }
};

// "font": "color" ("#000000"), "bgcolor" ("#FFFFFF"), "bold" and "italic"
// ("no"). Absent attributes of a present element take those defaults; the
// writer leaves out members equal to them in mode 0, and never writes a
// colour that is not set. A colour text the colour parser rejects is
// answered with its code (the description kept), not thrown.
int32_t read_syntax_font(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         SQxSyntaxColouringFont& font);
inline constexpr auto& write_syntax_font = xml_members::write_record<SQxSyntaxColouringFont>;

// One style of a lexer. The lexer that owns it is set when the lexers are
// read; it is not stored.
struct SQxSyntaxColouringStyle {
  int32_t index = 0;
  QelDescStr label;
  SQxSyntaxColouringFont font;
  SQxSyntaxColouringLexer* lexer = nullptr;

  // The lexer is no member of the description.
  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"index", index);
    v.optional(u"label", label, QelDescStr());
    v.record(u"font", font, xml_members::Presence::kept);
  }
};

// "index" (mandatory), "label" (empty), the child "font" (kept when absent).
int32_t read_syntax_style(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          SQxSyntaxColouringStyle& style);
inline constexpr auto& write_syntax_style = xml_members::write_record<SQxSyntaxColouringStyle>;

// --- Sizes --------------------------------------------------------------------------------------

// "x" (width) then "y" (height), both mandatory and always written.
int32_t read_size(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                  wxSize& size);
int32_t write_size(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                   const wxSize& size, uint32_t mode);
