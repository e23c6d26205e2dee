// Main-window layout, syntax-colouring styles and fonts, and sizes in XML.
#include "options/records/options_window_records.h"

#include <utility>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "options/settings/options_settings_dictionary.h"

namespace {

using options_records::end_record;
using options_records::mandatory;

const QelDescStr kNoName;

// --- The perspectives dictionary: document-type keys to perspectives -----------------------------

const QelDescStr kPerspectives = QEL_STR(u"per_doc_type_perspectives");
const QelDescStr kDocType = QEL_STR(u"doc-type");
const QelDescStr kPerspective = QEL_STR(u"perspective");

// The colour reader throws for a text that is no colour; a font's reader
// answers its code like any other failure (the description kept), the
// members before it keeping their new values.
template <class R>
int32_t read_answering_throws(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              R& record) {
  try {
    return xml_members::read_record(serializer, parent, element_name, record);
  } catch (const QelError& error) {
    return error.code();
  }
}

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

// --- Fonts and styles ---------------------------------------------------------------------------

bool SQxSyntaxColouringFont::operator==(const SQxSyntaxColouringFont& other) const {
  return xml_members::equal(*this, other);
}

bool SQxSyntaxColouringFont::assign(const SQxSyntaxColouringFont& other) {
  if (*this == other) return false;
  *this = other;
  return true;
}

int32_t read_syntax_font(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         SQxSyntaxColouringFont& font) {
  return read_answering_throws(serializer, parent, element_name, font);
}

// A style without a font keeps the one it had.
int32_t read_syntax_style(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          SQxSyntaxColouringStyle& style) {
  return read_answering_throws(serializer, parent, element_name, style);
}

// --- Sizes --------------------------------------------------------------------------------------

namespace {

// A size's two numbers, "x" (width) then "y" (height).
struct SSizeMembers {
  wxSize& size;
  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"x", size.x);
    v.mandatory(u"y", size.y);
  }
};

}  // namespace

int32_t read_size(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                  wxSize& size) {
  SSizeMembers members{size};
  return xml_members::read_record(serializer, parent, element_name, members);
}

int32_t write_size(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                   const wxSize& size, uint32_t mode) {
  // The writer changes nothing it writes.
  const SSizeMembers members{const_cast<wxSize&>(size)};
  return xml_members::write_record(serializer, parent, element_name, members, mode);
}
