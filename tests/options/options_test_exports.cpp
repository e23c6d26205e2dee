// The export option classes of the option tests.
#include "options_test_exports.h"

#include "foundation/core/qel_error.h"

// The second argument must name the real C++ base, because wxWidgets follows this chain for its
// run-time type checks. The HTML class therefore hangs below the XML one, not directly below the
// common base.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentStatusExportOptions, QxBivaneDocumentExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentXmlExportOptions, QxBivaneDocumentExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentHtmlExportOptions, QxBivaneDocumentXmlExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchExportOptions, QxBivaneDocumentExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchImportOptions, QxBivaneDocumentExportOptions);

void QxBivaneDocumentXmlExportOptions::copy_settings(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_settings(other);
  // The cast is unchecked: other must be an XML options object or one derived from it, such as the
  // HTML options.
  title = static_cast<const QxBivaneDocumentXmlExportOptions&>(other).title;
}

bool QxBivaneDocumentXmlExportOptions::equal_values(const QxBivaneDocumentExportOptions& other) const {
  // The format test comes first and guards the cast, so a status object is told apart before a
  // title is looked for. It also keeps XML and HTML options with equal titles unequal, though both
  // use this method.
  return unique_format == other.unique_format &&
         title.compare(static_cast<const QxBivaneDocumentXmlExportOptions&>(other).title) == 0;
}

int32_t QxBivaneDocumentXmlExportOptions::write_members(XmlSerializer& serializer, XmlSerializer::Node* element,
                                                        bool force) {
  return serializer.write_string(element, QEL_STR(u"file_report_title"), title, force);
}

int32_t QxBivaneDocumentXmlExportOptions::read_members(XmlSerializer& serializer, XmlSerializer::Node* element) {
  return serializer.read_string(element, QEL_STR(u"file_report_title"), title);
}

void register_test_export_classes() {
  // The initialiser of a function-local static runs on the first call only, so several tests may
  // call this without registering the keys twice.
  static const bool registered = [] {
    qx_register_export_options_class(QEL_STR(u"status"), wxCLASSINFO(QxBivaneDocumentStatusExportOptions));
    qx_register_export_options_class(QEL_STR(u"unixpatch_export"), wxCLASSINFO(QxBivaneDocumentUnixPatchExportOptions));
    qx_register_export_options_class(QEL_STR(u"unixpatch_import"), wxCLASSINFO(QxBivaneDocumentUnixPatchImportOptions));
    qx_register_export_options_class(QEL_STR(u"html_export"), wxCLASSINFO(QxBivaneDocumentHtmlExportOptions));
    qx_register_export_options_class(QEL_STR(u"xml_export"), wxCLASSINFO(QxBivaneDocumentXmlExportOptions));
    return true;
  }();
  (void)registered;
}
