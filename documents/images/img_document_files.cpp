// The image document's files: status files and templates (the option set
// and the images that live only as long as the comparison), and the XML
// and HTML reports (the statistics and options, then the details of the
// sources and pairs with their PNG files).
#include <cmath>
#include <cstdio>
#include <string>

#include "documents/doc_export_options.h"
#include "documents/doc_load_save.h"
#include "documents/doc_report_context.h"
#include "documents/doc_status.h"
#include "documents/images/img_codecs.h"
#include "documents/images/img_document.h"
#include "documents/images/img_options.h"
#include "documents/images/img_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_export_options.h"
#include "options/records/options_source_description.h"
#include "options/records/options_window_records.h"
#include "options/sets/options_all_documents.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_registry.h"

namespace {

using Node = XmlSerializer::Node;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
// For failures where the code alone says enough; where a message helps the user, the functions
// below build the QelSavedError themselves.
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }

// Shared by save_to_xml_inner and load_from_xml_inner. The two must agree on the name, so changing
// it would leave status files and templates already saved unreadable.
const QelDescStr kSessionOptions(u"session-options");

// The display number of a slot in reports: ancestor 0, left 1, right 2,
// result 3.
int32_t display_number(int32_t slot) {
  // Indexed by slot without a range check, so the slot must be 0 to 3. Slot 2 (ancestor) gives 0
  // and slot 0 (left) gives 1.
  static const int32_t kNumbers[] = {1, 2, 0, 3};
  return kNumbers[slot];
}

// The order of the sources in a report: left, right, ancestor, result.
const int32_t kReportOrder[] = {0, 1, 2, 3};

// Six significant digits at most and no trailing zeros: 38.1234567 becomes "38.1235" and 1234567
// becomes "1.23457e+06".
QelDescStr printed_double(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return QelDescStr(buffer, -1, QelEncoding::utf8);
}

// The local path of a URL in this system's form, empty without one.
std::string native_path_of(IQxDCVFSUrl* url) {
  // An empty result stands for every failure, a null URL as well as a path that cannot be
  // converted. Callers test for it before they open a file; clearing the bytes keeps a partly
  // converted path from being used.
  std::string bytes;
  if (!url) return bytes;
  CQELFileName local;
  url->get_path(local);
  if (qel_is_error(qel_native_path_bytes(local.get_path(), bytes))) bytes.clear();
  return bytes;
}

// The bytes of a memory stream written to the URL's local file.
QelSavedError write_stream_to(QelByteStream& bytes, IQxDCVFSUrl* url) {
  const std::string path = native_path_of(url);
  const QelDescStr shown(path.c_str(), static_cast<int64_t>(path.size()), QelEncoding::utf8);
  // An empty path never reaches fopen. The file stays null, which ends in the same failure message
  // as a file that cannot be opened.
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  bool good = file != nullptr;
  uint64_t length = 0;
  good = good && bytes.get_length(&length);
  // The stream need not be one contiguous block: pointer_at gives the run of bytes that starts at
  // the position, and the loop advances by the length of that run. A short fwrite clears the flag
  // and ends the loop.
  for (uint64_t position = 0; good && position < length;) {
    uint64_t run = 0;
    const uint8_t* at = bytes.pointer_at(position, &run);
    if (!at || run == 0) break;
    good = std::fwrite(at, 1, static_cast<size_t>(run), file) == run;
    position += run;
  }
  // The file is closed even after a failed write, so the handle is not leaked. The result of
  // fclose counts too, because buffered bytes may reach the disk only here and a full disk may
  // show only now.
  if (file && std::fclose(file) != 0) good = false;
  if (good) return ok();
  QelDescStr message;
  qel_translate(u"could not write the embedded image to '$0'").parameterize_args(message, 1, shown);
  return QelSavedError(QelError(QEL_ERR_FAILED, message));
}

}  // namespace

// Only ever shrinks. A size of 4000 x 3000 with a limit of 800 x 800 has the ratios 0.2 and about
// 0.27; the smaller one gives 800 x 600, so both sides fit and the proportions stay. Rounding can
// take a thin side to zero: 10000 x 1 in 100 x 100 becomes 100 x 0.
wxSize QxBivaneImageDocument::fit_size(const wxSize& size, const wxSize& limit) {
  if (size.x <= limit.x && size.y <= limit.y) return size;
  const double horizontal = size.x > 0 ? double(limit.x) / double(size.x) : 1.0;
  const double vertical = size.y > 0 ? double(limit.y) / double(size.y) : 1.0;
  const double factor = std::min(horizontal, vertical);
  return wxSize(static_cast<int>(std::round(size.x * factor)), static_cast<int>(std::round(size.y * factor)));
}

// One name obtained from the context serves both the reference in the XML and the URL of the file,
// so the two cannot drift apart. The reference is written first; if a later step fails, the error
// goes to the caller, which gives up the report.
QelSavedError QxBivaneImageDocument::write_report_image(XmlSerializer& serializer, Node* node,
                                                        const QelDescStr& attribute,
                                                        SFBvMultiFileGenerationCtxt& files, const QelDescStr& name,
                                                        const QxImagesDiff::QxImage& image, const wxSize& size) {
  const QelDescStr file_name = files.get_file_name_for(name, true);
  const int32_t written = serializer.write_string(node, attribute, files.get_relative_name(file_name), true);
  if (qel_is_error(written)) return failed(written);
  QxUrlPtr url;
  const QelSavedError made = files.get_url_for(file_name, url);
  if (qel_is_error(made.code())) return made;
  // Must run before the PNG is written, since the context has to handle the target before its
  // content changes. When it fails, the file is left alone.
  const QelSavedError aside = files.before_writing(url);
  if (qel_is_error(aside.code())) return aside;
  const std::string path = native_path_of(url.get());
  QxImagesDiff::QxImage scaled = image;
  // Starts from the image as it is and scales only when both sides are positive and differ from
  // its own, so a picture already within its limit is written without resampling.
  if (size.x > 0 && size.y > 0 && (size.x != image.width() || size.y != image.height()))
    scaled = image.scale(size.x, size.y);
  QxImagesDiff::SImageError error;
  // A missing local path, a scaling that gave no valid image and a failed write share one message.
  // The order matters: an invalid image is never handed to the PNG writer.
  if (path.empty() || !scaled.is_ok() || !QxImagesDiff::write_png_file(scaled, path, error)) {
    QelDescStr message;
    const QelDescStr shown(path.c_str(), static_cast<int64_t>(path.size()), QelEncoding::utf8);
    qel_translate(u"could not write the image file '$0'").parameterize_args(message, 1, shown);
    return QelSavedError(QelError(QEL_ERR_FAILED, message));
  }
  return ok();
}

// Reports take a separate path through export_report and may run without a target. The other
// formats start with the option set, the part load_from_xml_inner reads first.
QelSavedError QxBivaneImageDocument::save_to_xml_inner(int32_t format, XmlSerializer& serializer, Node* root,
                                                       SSourceDescription* target,
                                                       QxBivaneDocumentExportOptions* export_options,
                                                       VqUserInterface* ui) {
  if (format == QxOutputFormat::xml || format == QxOutputFormat::html)
    return export_report(serializer, root, export_options, ui, nullptr, target ? target->url.get() : nullptr);
  return qx_document_status([&]() -> QelSavedError {
    SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
    if (!options) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document has no options")));
    int32_t code = options->save(serializer, kSessionOptions, root, false);
    if (qel_is_error(code)) return failed(code);
    if (format != QxOutputFormat::status) return ok();
    // Sources that live only as long as the comparison (a pasted image, a
    // temporary copy) travel inside the file; the others are named by the
    // start options.
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      // Skips slots that the kind of comparison does not use, as well as used ones with no source
      // set.
      if (!uses_source(slot) || !has_source(slot)) continue;
      IQxDCVFSUrl* url = m_full.options.source(slot).url.get();
      if (!url || !(url->is_auto_delete() || url->is_transient())) continue;
      // A source that could not be read is left out instead of failing the whole save.
      if (qel_is_error(m_states[slot].error.code())) continue;
      CQELFileName local;
      url->get_path(local);
      QelByteStream file;
      // The file itself is embedded, not the decoded image, so its format and content come back
      // unchanged on loading. Reading is shared, so other readers of the file do not block the
      // save.
      const QelError opened =
          file.open_file(local.get_path(), QelOpenMode::read | QelOpenMode::open_existing | QelOpenMode::share_read);
      if (qel_is_error(opened.code())) return QelSavedError(opened);
      Node* image = nullptr;
      code = serializer.begin_element(root, QEL_STR(u"image"), &image);
      // The role key is the only link between the embedded bytes and their slot; loading uses it
      // to find the slot again.
      if (!qel_is_error(code)) code = serializer.write_string(image, QEL_STR(u"role"), qel_get_role_key(slot), true);
      if (!qel_is_error(code))
        code = serializer.write_string(image, QEL_STR(u"xml:content-encoding"), QEL_STR(u"base64"), true);
      if (!qel_is_error(code)) {
        QelByteStreamIter from = file.begin();
        code = serializer.write_base64(image, from);
      }
      if (qel_is_error(code)) return failed(code);
      serializer.end_element(image);
    }
    return ok();
  });
}

QelSavedError QxBivaneImageDocument::load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                                         Node* root, SLoadedStartOptions& record,
                                                         VqUserInterface* ui) {
  // Other formats are refused before anything is read or the document is touched.
  if (format != QxOutputFormat::status && format != QxOutputFormat::merge_template)
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED,
                                  QEL_STR(u"format not supported for QxBivaneImageDocument::load_from_xml_inner")));
  return qx_document_status([&]() -> QelSavedError {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
    int32_t code = options->read(serializer, kSessionOptions, root);
    if (qel_is_error(code)) return failed(code);
    // The options have to be read before this call, which takes them. It also has to come before
    // the images: it takes over the start options, sources included, and the loop below then
    // replaces single sources in the document's own record.
    QelSavedError result = initialise(context, record.options, record.cache, options.get(), record.activity,
                                      record.context_word, 0, ui);
    if (qel_is_error(result.code())) return result;
    // Templates carry no images, as save_to_xml_inner stops after the options for them.
    if (format == QxOutputFormat::merge_template) return ok();
    return qx_for_each_role_element(
        serializer, root, QEL_STR(u"image"), kSlots - 1, [&](Node* element, int32_t slot) -> QelSavedError {
          // The bytes as they were embedded, whatever their format: ".png"
          // only names the file, the reader looks at the content.
          QxUrlPtr url = create_temporary_url(QEL_STR(u".png"));
          if (!url)
            return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"no temporary file for an embedded image")));
          QelByteStream bytes;
          QelByteStreamIter into = bytes.begin();
          // Decoded completely in memory first, so damaged base64 is reported before the temporary
          // file is opened for writing.
          const int32_t decoded = serializer.read_base64(element, into);
          if (qel_is_error(decoded)) return failed(decoded);
          const QelSavedError written = write_stream_to(bytes, url.get());
          if (qel_is_error(written.code())) return written;
          SSourceDescription source;
          source.set_url(url.get());
          // The embedded copy replaces the source named by the start options, whose temporary file
          // may no longer exist. The image is not read here; that is left to load_and_compare.
          m_full.options.source(slot) = source;
          m_cache[slot].reset();
          // Points to the document's own record and not to the local source, which is gone when
          // this callback returns. The cache is reset first so that nothing kept for the former
          // source is taken for the new one.
          m_cache[slot].description = &m_full.options.source(slot);
          return ok();
        });
  });
}

QelSavedError QxBivaneImageDocument::export_xml_html(XmlSerializer& serializer, Node* root,
                                                     QxBivaneDocumentExportOptions* export_options,
                                                     VqUserInterface* ui) {
  return export_report(serializer, root, export_options, ui, nullptr, nullptr);
}

// Writes from the top down: attributes of the root, statistics, options, then the details with
// their image files. The first step that fails ends the report at once and its error is returned,
// so elements already begun are not ended and the output is incomplete.
QelSavedError QxBivaneImageDocument::export_report(XmlSerializer& serializer, Node* root,
                                                   QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui,
                                                   SFBvMultiFileGenerationCtxt* files, IQxDCVFSUrl* report) {
  if (!is_comparison_kind(kind()))
    return QelSavedError(QelError(QEL_ERR_INCONSISTENT,
                                  QEL_STR(u"should not call to generate XML/HTML export for a single document.")));
  return qx_document_status([&]() -> QelSavedError {
    // Null options, or options of another type, give a full report without a title.
    const auto* xml_options = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
    const bool statistics_only = xml_options && xml_options->statistics_only;
    int32_t code = serializer.write_string(root, QEL_STR(u"object-type"), QEL_STR(u"image-file"), true);
    if (qel_is_error(code)) return failed(code);
    if (statistics_only) {
      code = serializer.write_string(root, QEL_STR(u"statistics"), QEL_STR(u"yes"), true);
    } else if (xml_options && !xml_options->get_report_title().is_empty()) {
      code = serializer.write_string(root, QEL_STR(u"title"), xml_options->get_report_title(), true);
    }
    if (qel_is_error(code)) return failed(code);
    // The attributes of the root are complete at this point; what follows are its child elements.
    serializer.finish_element(root);

    QelDataSet statistics;
    // Comes before the details, which read the images and pair results from m_data. An unloaded
    // document without a user interface ends the report here with 1028.
    const QelSavedError computed = compute_statistics(statistics, ui);
    if (qel_is_error(computed.code())) return computed;
    code = serializer.SaveToXML(root, QEL_STR(u"statistics"), statistics, true);
    if (qel_is_error(code)) return failed(code);
    SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
    if (!all) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document has no options")));
    // Restricted to the options of the image document type by its key; settings of other document
    // types stay out of the report.
    code = all->write_document_type_options(serializer, QEL_STR(u"options"), root, true,
                                            qx_image_document_type().key());
    if (qel_is_error(code)) return failed(code);
    // Leaves before a file context is begun, so a statistics-only report creates no image files.
    if (statistics_only) return ok();

    Node* details = nullptr;
    code = serializer.begin_element(root, QEL_STR(u"details"), &details);
    if (qel_is_error(code)) return failed(code);
    QxBvImageDiffOptions options;
    options.assign(image_options());
    // Declared outside the condition because files may point to it until the details are finished.
    SFBvMultiFileGenerationCtxt own;
    if (!files) {
      files = &own;
      const QelSavedError begun = own.begin(report, true);
      if (qel_is_error(begun.code())) return begun;
    }
    // Needed for a context passed in as well as for the one begun here, and before the first
    // write_report_image.
    const QelSavedError opened = files->open_output(ui);
    if (qel_is_error(opened.code())) return opened;

    for (const int32_t slot : kReportOrder) {
      if (!has_source(slot)) continue;
      Node* source = nullptr;
      code = serializer.begin_element(details, QEL_STR(u"source"), &source);
      if (qel_is_error(code)) return failed(code);
      code = serializer.write_int(source, QEL_STR(u"role"), display_number(slot), true);
      if (qel_is_error(code)) return failed(code);
      const QxImagesDiff::QxImage& image = m_data->sources[slot].image;
      // An unread source still gets its element with role and state, so the report can show the
      // error code. Its size is taken as 0 x 0 and no image or size is written for it.
      const bool read = source_usable(slot);
      const wxSize size = read ? wxSize(image.width(), image.height()) : wxSize(0, 0);
      // With limits of 100 x 100 and 800 x 800, an image of 4000 x 3000 gets a miniature of 100 x
      // 75 and a preview of 800 x 600, and the file is written at 800 x 600. Comparing the widths
      // is enough to choose, since both sizes keep the proportions of the same image.
      const wxSize miniature = fit_size(size, options.limit_miniatures_inside);
      const wxSize preview = fit_size(size, options.limit_inside);
      const bool with_miniature = read && options.reports_show_miniatures;
      // The preview belongs to the details, so it is dropped when reports_details is off; the
      // miniature does not depend on that option.
      const bool with_preview = read && options.reports_show_images_aside_diff && options.reports_details;
      if (with_miniature || with_preview) {
        // One file, at the larger of the two fitted sizes (the miniature on
        // a tie), even when only the miniature size is written.
        const wxSize file_size = preview.x > miniature.x ? preview : miniature;
        CQELFileName source_path;
        if (IQxDCVFSUrl* url = m_full.options.source(slot).url.get()) url->get_path(source_path);
        // The role key keeps sources apart that share a file name, such as two versions of one
        // picture in different folders.
        const QelDescStr name = source_path.get_name(false) + QEL_STR(u"_") + qel_get_role_key(slot) + QEL_STR(u".png");
        // The reference is an attribute of "source", so it is written before the child element
        // "state" is begun.
        const QelSavedError written =
            write_report_image(serializer, source, QEL_STR(u"src"), *files, name, image, file_size);
        if (qel_is_error(written.code())) return written;
      }
      Node* state = nullptr;
      code = serializer.begin_element(source, QEL_STR(u"state"), &state);
      if (qel_is_error(code)) return failed(code);
      // Written for every source, 0 included, so a reader of the report need not treat a missing
      // code as success.
      code = serializer.write_int(state, QEL_STR(u"code"), m_states[slot].error.code(), true);
      if (qel_is_error(code)) return failed(code);
      serializer.end_element(state);
      if (read) {
        code = write_size(serializer, source, QEL_STR(u"size"), size, 1);
        // Both sizes refer to the same "src" file. Each is written only when its display is
        // wanted, so its presence tells the reader of the report whether to show that form.
        if (!qel_is_error(code) && with_miniature)
          code = write_size(serializer, source, QEL_STR(u"miniature-size"), miniature, 1);
        if (!qel_is_error(code) && with_preview)
          code = write_size(serializer, source, QEL_STR(u"preview-size"), preview, 1);
        if (qel_is_error(code)) return failed(code);
      }
      serializer.end_element(source);
    }

    if (options.reports_details) {
      // Without an ancestor only pair 2, left and right, exists; the three-way kinds start at 0
      // and list all three.
      for (int32_t pair = is_three_way_kind(kind()) ? 0 : 2; pair < kPairs; ++pair) {
        Node* node = nullptr;
        code = serializer.begin_element(details, QEL_STR(u"pair"), &node);
        if (qel_is_error(code)) return failed(code);
        // Uses display numbers, not slots, to match the "role" of the sources above: "0,1" for
        // pair 0, "0,2" for pair 1 and "1,2" for pair 2.
        const QelDescStr roles = QelDescStr(std::to_string(display_number(pair_first(pair))).c_str(), -1,
                                            QelEncoding::utf8) +
                                 QEL_STR(u",") +
                                 QelDescStr(std::to_string(display_number(pair_second(pair))).c_str(), -1,
                                            QelEncoding::utf8);
        code = serializer.write_string(node, QEL_STR(u"roles"), roles, true);
        if (qel_is_error(code)) return failed(code);
        const QxImagesDiff::SDiffResult& result = m_data->pairs[pair].result;
        // An empty difference image is never shown, whatever the option says. With
        // kShowIfDifferent, a pair compared with the counters off is not known to be identical and
        // therefore still shows its image.
        const bool shown = result.difference.is_ok() &&
                           (options.display_difference_image == QxBvImageDiffOptions::kShowAlways ||
                            (options.display_difference_image == QxBvImageDiffOptions::kShowIfDifferent &&
                             !pair_is_identical(pair)));
        if (shown) {
          const QelDescStr name =
              QEL_STR(u"diff-") + qel_get_comparison_kind_key(pair) + QEL_STR(u".png");
          // Only limit_inside applies here, as a difference image has no miniature. Like "src"
          // above, the reference is written before the pair's other content.
          const QelSavedError written =
              write_report_image(serializer, node, QEL_STR(u"preview"), *files, name, result.difference,
                                 fit_size(wxSize(result.difference.width(), result.difference.height()),
                                          options.limit_inside));
          if (qel_is_error(written.code())) return written;
        }
        // A pair never compared (one of its images unread) has no error to
        // tell: its zero MSE would read as identical images.
        if (options.compute_psnr && result.difference.is_ok()) {
          code = serializer.write_string(node, QEL_STR(u"psnr"), printed_double(result.psnr), true);
          if (!qel_is_error(code)) code = serializer.write_string(node, QEL_STR(u"mse"), printed_double(result.mse), true);
          if (qel_is_error(code)) return failed(code);
        }
        serializer.end_element(node);
      }
    }
    serializer.end_element(details);
    return ok();
  });
}
