/*
 * Turns XML texts into an indented or a compact form and keeps the settings that steer this. An
 * options record decides in applies_to whether it fits a source, and create_filter builds a
 * converter that sets up one text filter from the record. While it runs, that filter can fill the
 * converter's remembered tag list, which get_side_effects hands out afterwards; a compacting
 * converter made later takes such lists in, so that the same tags stay untouched. Only types 0 and
 * 1 have a name: constructing, naming or reading a record with another type throws.
 */
#include "documents/doc_xml_filter.h"

#include "documents/doc_windows.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_mime.h"
#include "options/records/options_encoding.h"

// wxWidgets creates these classes by name through their default constructors, so a record can
// exist with type -1 and no name until its members are read.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneXmlFilter, QxBivaneTextFilter);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneXmlFilterOptions, QxBivaneFilterOptions);

namespace {

[[noreturn]] void bad_filter_type() {
  QelError::clear_thread_description();
  throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"Bad filter type for XML filter options"));
}

QelDescStr name_of_type(int32_t type) {
  if (type == QxBivaneXmlFilterOptions::kPrettyPrint) return QEL_STR(u"pretty-print-xml");
  if (type == QxBivaneXmlFilterOptions::kCompact) return QEL_STR(u"compact-xml");
  bad_filter_type();
}

}  // namespace

// --- the converter object -------------------------------------------------------

QxBivaneXmlFilter::QxBivaneXmlFilter(QxBivaneXmlFilterOptions* options, const QelDescStr& extra_tags)
    : m_options(options) {
  QelDescStr tags = options->tags_not_to_reformat;
  if (!extra_tags.is_empty()) tags = tags + QEL_STR(u",") + extra_tags;
  const bool pretty = options->filter_type == QxBivaneXmlFilterOptions::kPrettyPrint;
  // Compacting always respects the tag list; pretty-printing ignores it when all tags are to be
  // reformatted. So type 0 with reformat_all_tags gives false, and type 1 with the same flag still
  // gives true.
  const bool keep_listed = !pretty || !options->reformat_all_tags;
  // The filter gets the address of m_remembered and writes there while it runs, so it must not be
  // used after this converter is gone. A null pointer turns the remembering off.
  m_filter = std::make_unique<QelXmlPrettyPrintTextFilter>(pretty, keep_listed, tags, options->do_not_indent,
                                                           options->remember_untouched_tags ? &m_remembered : nullptr);
}

QelRefPtr<QxBivaneFilterSideEffects> QxBivaneXmlFilter::get_side_effects() {
  // Meaningful only after the text filter has run; before that the list is still empty and no side
  // effect is given.
  if (m_remembered.is_empty()) return {};
  return QelRefPtr<QxBivaneFilterSideEffects>(new QxBivaneXmlFilterSideEffects(m_remembered));
}

// --- the options ------------------------------------------------------------------

QxBivaneXmlFilterOptions::QxBivaneXmlFilterOptions(int32_t type, const QelDescStr& tags, bool reformat_all,
                                                   bool no_indent, bool remember)
    : filter_type(type),
      tags_not_to_reformat(tags),
      reformat_all_tags(reformat_all),
      do_not_indent(no_indent),
      remember_untouched_tags(remember) {
  compute_name();
}

QxBivaneXmlFilterOptions::QxBivaneXmlFilterOptions(const QxBivaneXmlFilterOptions& other)
    : QxCountedObject<QxBivaneFilterOptions>() {
  // The base is built fresh and assign then brings the settings over. A record without a valid
  // type can be copied too, since assign takes the name as it stands and does not compute it.
  assign(other);
}

void QxBivaneXmlFilterOptions::compute_name() { m_name = name_of_type(filter_type); }

QelDescStr QxBivaneXmlFilterOptions::get_name() const {
  // filter_type is public and may have been set directly, so it is checked on each call. A record
  // whose type was set that way has no stored name yet and gets it from the type.
  if (filter_type != kPrettyPrint && filter_type != kCompact) bad_filter_type();
  return m_name.is_empty() ? name_of_type(filter_type) : m_name;
}

QelDescStr collect_remembered_tags(const QxBivaneSideEffectLists* side_effects) {
  QelDescStr joined;
  for (const QelRefPtr<QxBivaneXmlFilterSideEffects>& effect :
       collect_side_effects<QxBivaneXmlFilterSideEffects>(side_effects)) {
    // Skipping empty lists avoids stray commas: "b,i", "" and "pre" give "b,i,pre". A tag named by
    // two sources appears twice.
    if (effect->remembered_tags.is_empty()) continue;
    joined = joined.is_empty() ? effect->remembered_tags : joined + QEL_STR(u",") + effect->remembered_tags;
  }
  return joined;
}

QxBivaneFilter* QxBivaneXmlFilterOptions::create_filter(int32_t, QxBivaneSideEffectLists* side_effects) {
  // Pretty-printing produces the remembered tags and never consumes them, so its converter gets no
  // extra tags.
  const QelDescStr extra =
      filter_type == kCompact && remember_untouched_tags ? collect_remembered_tags(side_effects) : QelDescStr();
  return new QxBivaneXmlFilter(this, extra);
}

int32_t QxBivaneXmlFilterOptions::edit(wxWindow* parent, QxBivaneSideEffectLists* side_effects) {
  // The window works on a copy, so whatever it changed before a cancel or a failure is dropped
  // with the copy.
  QelSerializableSmartPtr<QxBivaneXmlFilterOptions> copy(new QxBivaneXmlFilterOptions(*this));
  SQxDocumentWindowRequest request;
  request.value = filter_type;
  request.text = collect_remembered_tags(side_effects);
  request.record = copy.get();
  request.parent = parent;
  const QelError shown = qx_open_document_window(QEL_STR(u"texts"), QEL_STR(u"xml_filter"), request);
  if (shown.code() != QEL_OK) return shown.code();
  // Only what the window edits comes back; the type, the name and the activation of this record
  // stay.
  tags_not_to_reformat = copy->tags_not_to_reformat;
  reformat_all_tags = copy->reformat_all_tags;
  do_not_indent = copy->do_not_indent;
  remember_untouched_tags = copy->remember_untouched_tags;
  return QEL_OK;
}

bool QxBivaneXmlFilterOptions::applies_to(QxApp*, SSourceDescription*, QelByteStream* content,
                                          SEncodingProperties* encoding, const SQxFilterExpectation&, int32_t,
                                          QxBivaneSideEffectLists*) {
  if (activation() == 0 || !content) return false;
  QelMime::SimpleTextRecognizer recognizer;
  QelMime::SRecognitionContext context;
  if (encoding) context.encoding = encoding->encoding;
  int32_t certainty = QelMime::kNotRecognized;
  QelDescStr mime_type;
  const int32_t code = recognizer.recognize_content(QelByteStreamIter(content, 0), context, certainty, mime_type);
  if (qel_is_error(code)) {
    // A source that cannot be recognised is simply not converted. The error is swallowed here, so
    // its description must not stay behind on the thread.
    QelError::clear_thread_description();
    return false;
  }
  if (certainty == QelMime::kNotRecognized) return false;
  // With activation 1 a "text/plain" source passes; with any higher value it does not, and only
  // "text/xml" does.
  if (activation() == 1) return mime_type.compare(QEL_STR(u"text/"), 0, true) == 0;
  return mime_type.compare(QEL_STR(u"text/xml"), 0) == 0;
}

int32_t QxBivaneXmlFilterOptions::write_members(XmlSerializer& s, XmlSerializer::Node* e, bool) {
  int32_t r;
  if (qel_is_error(r = s.write_int(e, QEL_STR(u"filter_type"), filter_type, true))) return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"tags_not_to_reformat"), tags_not_to_reformat, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"reformat_all_tags"), reformat_all_tags, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"do_not_indent"), do_not_indent, true))) return r;
  return s.write_bool(e, QEL_STR(u"remember_untouched_tags"), remember_untouched_tags, true);
}

int32_t QxBivaneXmlFilterOptions::read_members(XmlSerializer& s, XmlSerializer::Node* e) {
  int32_t r;
  if (qel_is_error(r = s.read_int(e, QEL_STR(u"filter_type"), filter_type))) return r;
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"tags_not_to_reformat"), tags_not_to_reformat))) return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"reformat_all_tags"), reformat_all_tags))) return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"do_not_indent"), do_not_indent))) return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"remember_untouched_tags"), remember_untouched_tags))) return r;
  // The name is not stored, so it has to follow the type just read. A failure further up returns
  // with the earlier members already overwritten.
  compute_name();
  return QEL_OK;
}

bool QxBivaneXmlFilterOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const QxBivaneXmlFilterOptions& o = require_class<QxBivaneXmlFilterOptions>(other_object);
  return base_equal(o) && filter_type == o.filter_type &&
         tags_not_to_reformat.compare(o.tags_not_to_reformat, 0) == 0 && reformat_all_tags == o.reformat_all_tags &&
         do_not_indent == o.do_not_indent && remember_untouched_tags == o.remember_untouched_tags;
}

void QxBivaneXmlFilterOptions::assign(const IQxConfigurationObject& source) {
  const QxBivaneXmlFilterOptions& o = require_class<QxBivaneXmlFilterOptions>(source);
  if (&o == this) return;
  assign_base(o);
  filter_type = o.filter_type;
  tags_not_to_reformat = o.tags_not_to_reformat;
  reformat_all_tags = o.reformat_all_tags;
  do_not_indent = o.do_not_indent;
  remember_untouched_tags = o.remember_untouched_tags;
  m_name = o.m_name;
}

void qx_register_xml_filter_maker() {
  // Each call makes a new record, so changing one leaves the others alone. Any mode but 0 gives
  // the compacting one.
  set_xml_filter_maker([](int32_t mode) {
    QelSerializableSmartPtr<QxBivaneFilterOptions> made(
        new QxBivaneXmlFilterOptions(mode == 0 ? QxBivaneXmlFilterOptions::kPrettyPrint
                                               : QxBivaneXmlFilterOptions::kCompact,
                                     QelDescStr(), false, false, true));
    made->set_activation_state(QxBivaneFilterOptions::kDefaultActivation);
    return made;
  });
}
