// The envelope every saved document and XML report shares: the root element
// with its class, version and date, the start options (status files and
// templates) or metadata (reports) with the kind and one element per
// source, then the document's own part. Writing and reading it.
#include "documents/doc_saved_envelope.h"

#include "documents/doc_app.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/text/qel_escape.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_export_options.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_uri.h"
#include "vfs/vfs_registry.h"

namespace {

QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }

bool is_export_format(int32_t format) { return format == QxOutputFormat::xml || format == QxOutputFormat::html; }

const QelDescStr& start_options_name() {
  static const QelDescStr name(u"start-options");
  return name;
}
const QelDescStr& metadata_name() {
  static const QelDescStr name(u"metadata");
  return name;
}
const QelDescStr& gui_type_name() {
  static const QelDescStr name(u"gui-type");
  return name;
}
const QelDescStr& mime_type_name() {
  static const QelDescStr name(u"mime-type");
  return name;
}
const QelDescStr& last_metadata_name() {
  static const QelDescStr name(u"last-metadata");
  return name;
}

// The kind of a "gui-type" key; -1 for a text that is no kind key.
int32_t kind_of_key(const QelDescStr& key) {
  for (int32_t kind = 0; kind < QxDocumentKind::kCount; ++kind)
    if (QxBivaneDocument::get_kind_key(kind).compare(key) == 0) return kind;
  return -1;
}

}  // namespace

QxUrlPtr qx_url_without_credentials(IQxDCVFSUrl* url) {
  if (!url) return QxUrlPtr();
  CQELFileName text_name;
  url->get_url_text(text_name);
  const QelDescStr text = text_name.get_path();
  VqUri parsed(text.to_wx_string());
  if (!(parsed.fields() & VqUri::kUserInfo)) return QxUrlPtr(url);
  parsed.clear_user_info();
  QxUrlPtr bare;
  try {
    create_url_from_string(bare, QelDescStr(parsed.BuildURI(), QelEncoding::utf16), SQxUrlCreation());
  } catch (const QelError&) {  // a text that makes no URL: no URL rather than one with credentials
    bare = nullptr;
  }
  if (!bare) return QxUrlPtr();
  // Made from a text that still names a user or a password: none rather
  // than that.
  CQELFileName again;
  bare->get_url_text(again);
  if (VqUri(again.get_path().to_wx_string()).fields() & VqUri::kUserInfo) return QxUrlPtr();
  return bare;
}

namespace {

// A text as a report shows it: each invalid sequence (a name on disk that
// is no UTF-8 holds one for each byte that is not) as U+FFFD, which XML can
// hold; replaced gets whether any was.
QelDescStr readable_text(const QelDescStr& text, bool& replaced) {
  QelDescStr readable;
  uint32_t count = 0;
  qel_replace_invalid_sequences(readable, text, QelDescStr(u"\uFFFD"), &count);
  replaced = count != 0;
  return readable;
}

// The URL a report shows for one whose path is no valid text: made from its
// text as the report shows it (null when no URL is made of that).
QxUrlPtr readable_url(IQxDCVFSUrl* url) {
  if (!url) return QxUrlPtr();
  CQELFileName path;
  url->get_path(path);
  bool replaced = false;
  (void)readable_text(path.get_path(), replaced);
  if (!replaced) return QxUrlPtr(url);
  CQELFileName text;
  url->get_url_text(text);
  QxUrlPtr shown;
  try {
    create_url_from_string(shown, readable_text(text.get_path(), replaced), SQxUrlCreation());
  } catch (const QelError&) {  // a text that makes no URL: none shown
    QelError::clear_thread_description();
    shown = nullptr;
  }
  return shown;
}

}  // namespace

QxBivaneDocument::SLoadedStartOptions::SLoadedStartOptions() {
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) cache[slot].description = &options.source(slot);
}

QelDescStr QxBivaneDocument::get_natural_extension(int32_t format) { return qx_output_format_extension(format); }

bool QxBivaneDocument::is_saved_document_file(const QelDescStr& file_name) {
  const QelDescStr extension = CQELFileName(file_name).get_extension(false);
  return extension.compare(QelDescStr(u"zphs")) == 0 || extension.compare(QelDescStr(u"zpht")) == 0;
}

QelSavedError QxBivaneDocument::write_document_header(int32_t format, XmlSerializer& serializer,
                                                      const QelDescStr& element_name, XmlSerializer::Node* parent,
                                                      XmlSerializer::Node** root, SSourceDescription* target,
                                                      QxBivaneDocumentExportOptions* export_options,
                                                      VqUserInterface* ui) {
  const bool exporting = is_export_format(format);
  XmlSerializer::Node* element = nullptr;
  int32_t code = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(code)) return failed(code);
  if (root) *root = element;

  // 1. The identifying attributes, in this order.
  const QelDescStr class_name(wxString(GetClassInfo()->GetClassName()), QelEncoding::utf16);
  code = serializer.write_string(element, QelDescStr(u"class"), class_name, true);
  if (!qel_is_error(code)) code = serializer.write_string(element, QelDescStr(u"version"), QelDescStr(u"3.0"), true);
  if (!qel_is_error(code)) {
    const QelDateTime now = QelDateTime::now();
    code = exporting ? serializer.write_date_time(element, QelDescStr(u"date"), now, true)
                     : serializer.write_double(element, QelDescStr(u"date"), now.to_variant_time(), true);
  }
  if (qel_is_error(code)) return failed(code);

  // 2. The document options: the kind and one element per source.
  XmlSerializer::Node* options_element = nullptr;
  code = serializer.create_child_element(element, exporting ? metadata_name() : start_options_name(),
                                         &options_element);
  if (qel_is_error(code)) return failed(code);
  const SOptions& options = get_full_options().options;
  code = serializer.write_string(options_element, gui_type_name(), get_kind_key(options.kind), true);
  if (qel_is_error(code)) return failed(code);
  const QxDocSourcesCachePointersProxyConst cached(this);
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    SSourceDescription& source = options.source(slot);
    if (!source.url) continue;
    XmlSerializer::Node* role = nullptr;
    code = serializer.create_child_element(options_element, qel_get_role_key(slot), &role);
    if (qel_is_error(code)) return failed(code);
    if (exporting) {
      // A report goes to other people: its URLs name no user or password.
      QelSerializableSmartPtr<SSourceDescription> shown(new SSourceDescription(source));
      // Nor a name that is no valid text, which XML cannot hold: it is
      // shown as the report shows such names.
      const QxUrlPtr bare = readable_url(qx_url_without_credentials(source.url.get()).get());
      shown->set_url(bare.get());
      code = shown->save(serializer, QelDescStr(), role, true);
    } else {
      code = source.save(serializer, QelDescStr(), role, false);
    }
    if (qel_is_error(code)) return failed(code);
    if (const SSourceCachedInformation* information = cached.get_const(slot)) {
      code = serializer.write_string(role, mime_type_name(), information->mime_type, exporting, QelDescStr());
      if (!qel_is_error(code)) {
        bool replaced = false;
        const SQxFileMetaData& last = information->last_metadata;
        const QelDescStr readable = exporting && (last.mask & SQxFileMetaData::kPath)
                                        ? readable_text(last.path.get_path(), replaced)
                                        : QelDescStr();
        if (replaced) {
          SQxFileMetaData shown = last;
          shown.path = readable;
          code = shown.write(serializer, last_metadata_name(), role, exporting, false);
        } else {
          code = last.write(serializer, last_metadata_name(), role, exporting, false);
        }
      }
      if (qel_is_error(code)) return failed(code);
    }
    serializer.end_element(role);
  }
  serializer.end_element(options_element);

  // 3. The document's own part.
  return save_to_xml_inner(format, serializer, element, target, export_options, ui);
}

QelSavedError QxBivaneDocument::load_start_options(int32_t format, XmlSerializer& serializer,
                                                   const QelDescStr& element_name, XmlSerializer::Node* node,
                                                   QxApp* context, const SActivity& activity, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    XmlSerializer::Node* root = node;
    int32_t code = serializer.open_element(node, element_name, &root);
    if (qel_is_error(code)) return failed(code);

    SLoadedStartOptions record;
    record.activity = activity;
    XmlSerializer::Node* start = nullptr;
    code = serializer.open_element(root, start_options_name(), &start);
    if (qel_is_error(code)) return failed(code);
    QelDescStr key;
    code = serializer.read_string(start, gui_type_name(), key);
    if (qel_is_error(code)) return failed(code);
    const int32_t kind = kind_of_key(key);
    if (kind < 0) return qx_code_result(QEL_ERR_BAD_FORMAT);
    record.options.kind = kind;

    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
      XmlSerializer::Node* role = nullptr;
      code = serializer.find_child_element(start, qel_get_role_key(slot), nullptr, nullptr, &role);
      if (code == QEL_ERR_XML_NODE) {
        // An empty slot keeps its default description.
        QelError::clear_thread_description();
        continue;
      }
      if (qel_is_error(code)) return failed(code);
      code = record.options.source(slot).load(serializer, QelDescStr(), role);
      if (qel_is_error(code)) return failed(code);
      SSourceCachedInformation& information = record.cache[slot];
      code = serializer.read_string(role, mime_type_name(), information.mime_type, QelDescStr());
      if (!qel_is_error(code)) code = information.last_metadata.read(serializer, last_metadata_name(), role);
      if (qel_is_error(code)) return failed(code);
    }

    const QelSavedError read = load_from_xml_inner(context, format, serializer, root, record, ui);
    if (qel_is_error(read.code())) return read;

    // A document saved without an option set belongs to the current one.
    SQxBivaneAllDocumentsOptions* own = get_all_documents_options();
    if (own && qx_is_null_guid(own->unique_id) && context) {
      if (const SQxBivaneAllDocumentsOptions* current = context->get_all_documents_options())
        own->unique_id = current->unique_id;
    }
    return read;
  });
}

QelSavedError QxBivaneDocument::load_from_xml_inner(QxApp* /*context*/, int32_t /*format*/,
                                                    XmlSerializer& /*serializer*/, XmlSerializer::Node* /*root*/,
                                                    SLoadedStartOptions& /*record*/, VqUserInterface* /*ui*/) {
  return QelSavedError(
      QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"this document cannot be loaded from a saved document")));
}
