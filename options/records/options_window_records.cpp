// Main-window layout, syntax-colouring styles and fonts, and sizes in XML.
#include "options/records/options_window_records.h"

#include <utility>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "options/settings/options_settings_dictionary.h"

namespace {

using options_records::end_record;
using options_records::kept;
using options_records::mandatory;

const QelDescStr kNoName;

// --- The perspectives dictionary: document-type keys to perspectives -----------------------------

const QelDescStr kPerspectives = QEL_STR(u"per_doc_type_perspectives");
const QelDescStr kDocType = QEL_STR(u"doc-type");
const QelDescStr kPerspective = QEL_STR(u"perspective");

}  // namespace

// --- SQxBivaneFrameLayout ------------------------------------------------------------------------

wxSize SQxBivaneFrameLayout::window_size() const {
  return has_recorded_size() ? wxSize(frame_width, frame_height) : wxSize(kDefaultWidth, kDefaultHeight);
}

void SQxBivaneFrameLayout::swap(SQxBivaneFrameLayout& other) noexcept {
  using std::swap;
  swap(maximized, other.maximized);
  swap(frame_x, other.frame_x);
  swap(frame_y, other.frame_y);
  swap(frame_height, other.frame_height);
  swap(frame_width, other.frame_width);
  swap(panels_perspective, other.panels_perspective);
  swap(help_settings, other.help_settings);
  swap(launcher_columns, other.launcher_columns);
  swap(comments, other.comments);
  per_doc_type_perspectives.swap(other.per_doc_type_perspectives);
}

int32_t SQxBivaneFrameLayout::load(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = read_dictionary(serializer, element, kPerspectives, per_doc_type_perspectives, kDocType, kPerspective, true);
  // An absent dictionary reads as empty, so 1116 here is an item without
  // "doc-type" or "perspective": a malformed layout, not a missing one (the
  // settings file passes over a missing layout).
  if (result == QEL_ERR_XML_NODE) return QEL_ERR_BAD_FORMAT;
  if (qel_is_error(result)) return result;
  result = read_frame_layout(serializer, element, kNoName, *this);
  return qel_is_error(result) && result != QEL_ERR_XML_NODE ? result : QEL_OK;
}

int32_t SQxBivaneFrameLayout::save(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, uint32_t mode) const {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = write_dictionary(serializer, element, kPerspectives, per_doc_type_perspectives, kDocType, kPerspective,
                            mode != 0);
  if (qel_is_error(result)) return result;
  result = write_frame_layout(serializer, element, kNoName, *this, mode);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

int32_t read_frame_layout(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          SQxBivaneFrameLayout& layout) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.read_bool(element, QEL_STR(u"maximized"), layout.maximized, false))) return result;
  if (qel_is_error(result = serializer.read_int(element, QEL_STR(u"frame_x"), layout.frame_x, -1))) return result;
  if (qel_is_error(result = serializer.read_int(element, QEL_STR(u"frame_y"), layout.frame_y, -1))) return result;
  if (qel_is_error(result = serializer.read_int(element, QEL_STR(u"frame_height"), layout.frame_height, 0)))
    return result;
  if (qel_is_error(result = serializer.read_int(element, QEL_STR(u"frame_width"), layout.frame_width, 0)))
    return result;
  if (qel_is_error(result = serializer.read_string(element, QEL_STR(u"panels_perspective"),
                                                   layout.panels_perspective, QelDescStr())))
    return result;
  // Kept: an absent attribute leaves the text as it was.
  result = kept(serializer.read_string(element, QEL_STR(u"help_settings"), layout.help_settings));
  if (qel_is_error(result)) return result;
  result = kept(serializer.read_string(element, QEL_STR(u"launcher_columns"), layout.launcher_columns));
  if (qel_is_error(result)) return result;
  return kept(serializer.read_string(element, QEL_STR(u"comments"), layout.comments));
}

int32_t write_frame_layout(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                           const SQxBivaneFrameLayout& layout, uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_bool(element, QEL_STR(u"maximized"), layout.maximized, force, false)))
    return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"frame_x"), layout.frame_x, force, -1)))
    return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"frame_y"), layout.frame_y, force, -1)))
    return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"frame_height"), layout.frame_height, force, 0)))
    return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"frame_width"), layout.frame_width, force, 0)))
    return result;
  if (qel_is_error(result = serializer.write_string(element, QEL_STR(u"panels_perspective"),
                                                    layout.panels_perspective, force, QelDescStr())))
    return result;
  // Written always, so that an older reader keeps them as they are.
  if (qel_is_error(result = serializer.write_string(element, QEL_STR(u"help_settings"), layout.help_settings, true)))
    return result;
  if (qel_is_error(result = serializer.write_string(element, QEL_STR(u"launcher_columns"),
                                                    layout.launcher_columns, true)))
    return result;
  if (qel_is_error(result = serializer.write_string(element, QEL_STR(u"comments"), layout.comments, true)))
    return result;
  return end_record(serializer, element_name, element);
}

// --- Fonts and styles ---------------------------------------------------------------------------

bool SQxSyntaxColouringFont::operator==(const SQxSyntaxColouringFont& other) const {
  return text_colour == other.text_colour && background_colour == other.background_colour && bold == other.bold &&
         italic == other.italic;
}

bool SQxSyntaxColouringFont::assign(const SQxSyntaxColouringFont& other) {
  if (*this == other) return false;
  *this = other;
  return true;
}

int32_t read_syntax_font(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         SQxSyntaxColouringFont& font) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The colour reader throws for a text that is no colour; the reader
  // answers its code like any other failure (the description kept).
  try {
    if (qel_is_error(result = serializer.read_colour(element, QEL_STR(u"color"), font.text_colour,
                                                     SQxSyntaxColouringFont::default_text_colour())))
      return result;
    if (qel_is_error(result = serializer.read_colour(element, QEL_STR(u"bgcolor"), font.background_colour,
                                                     SQxSyntaxColouringFont::default_background_colour())))
      return result;
  } catch (const QelError& error) {
    return error.code();
  }
  if (qel_is_error(result = serializer.read_bool(element, QEL_STR(u"bold"), font.bold, false))) return result;
  return serializer.read_bool(element, QEL_STR(u"italic"), font.italic, false);
}

int32_t write_syntax_font(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          const SQxSyntaxColouringFont& font, uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_colour(element, QEL_STR(u"color"), font.text_colour, force,
                                                    SQxSyntaxColouringFont::default_text_colour())))
    return result;
  if (qel_is_error(result = serializer.write_colour(element, QEL_STR(u"bgcolor"), font.background_colour, force,
                                                    SQxSyntaxColouringFont::default_background_colour())))
    return result;
  if (qel_is_error(result = serializer.write_bool(element, QEL_STR(u"bold"), font.bold, force, false))) return result;
  if (qel_is_error(result = serializer.write_bool(element, QEL_STR(u"italic"), font.italic, force, false)))
    return result;
  return end_record(serializer, element_name, element);
}

int32_t read_syntax_style(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          SQxSyntaxColouringStyle& style) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_int(element, QEL_STR(u"index"), style.index));
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.read_string(element, QEL_STR(u"label"), style.label, QelDescStr())))
    return result;
  // A style without a font keeps the one it had.
  return kept(read_syntax_font(serializer, element, QEL_STR(u"font"), style.font));
}

int32_t write_syntax_style(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                           const SQxSyntaxColouringStyle& style, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"index"), style.index, true))) return result;
  if (qel_is_error(result = serializer.write_string(element, QEL_STR(u"label"), style.label, mode != 0, QelDescStr())))
    return result;
  if (qel_is_error(result = write_syntax_font(serializer, element, QEL_STR(u"font"), style.font, mode))) return result;
  return end_record(serializer, element_name, element);
}

// --- Sizes --------------------------------------------------------------------------------------

int32_t read_size(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                  wxSize& size) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.read_int(element, QEL_STR(u"x"), size.x);
  if (result == QEL_OK) result = serializer.read_int(element, QEL_STR(u"y"), size.y);
  return mandatory(result);
}

int32_t write_size(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                   const wxSize& size, uint32_t /*mode*/) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"x"), size.x, true))) return result;
  if (qel_is_error(result = serializer.write_int(element, QEL_STR(u"y"), size.y, true))) return result;
  return end_record(serializer, element_name, element);
}
