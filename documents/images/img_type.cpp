// The image document type, its statistics tables, script classes and
// recogniser.
#include "documents/images/img_type.h"

#include <iterator>
#include <vector>

#include "documents/doc_command_tables.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_script.h"
#include "documents/images/img_codecs.h"
#include "documents/images/img_document.h"
#include "documents/images/img_options.h"
#include "options/records/options_export_options.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpret_object.h"
#include "script/qel_scriptable.h"

namespace {

using Type = QxBivaneImageDocumentType;

// The four values of a row are its number, the number of the row it belongs under (-1 for none),
// the path of the value and its type. The paths select one granularity element by its type and
// read one attribute of it, so the type names here must match those in the statistics.
const QelDataSetProfile::SMemberRecord kPairStatistics[] = {
    {Type::kFilesImageChanged, -1, qel_lit("granularity[@type='files-image']/@changed"), QelDataType::int64},
    {Type::kFilesImageUnchanged, -1, qel_lit("granularity[@type='files-image']/@unchanged"), QelDataType::int64},
    {Type::kDimensionsChanged, -1, qel_lit("granularity[@type='image-dimensions']/@changed"), QelDataType::int64},
    {Type::kPixelsChanged, -1, qel_lit("granularity[@type='pixels']/@changed"), QelDataType::int64},
    {Type::kPixelsSimilar, -1, qel_lit("granularity[@type='pixels']/@similar"), QelDataType::int64},
    {Type::kPixelsUnchanged, -1, qel_lit("granularity[@type='pixels']/@unchanged"), QelDataType::int64},
    {Type::kDifferences, Type::kPixelsChanged, qel_lit(""), QelDataType::int64},
};
const QelDataSetProfile::SMemberRecord kGlobalStatistics[] = {
    {9901, -1, qel_lit(""), QelDataType::int64},
};

const QelScriptClassDescriptor kScriptClasses[] = {
    {QEL_STR(u"ImageDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"ImageDocument.View"), QEL_STR(u"View"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"ImageDocument.Coordinator"), QEL_STR(u"Coordinator"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};
// Documents are not made by their class: the global answers every call
// with QEL_ERR_NOT_IMPLEMENTED.
const SQelScriptMemberEntry kScriptGlobals[] = {
    {QEL_STR(u"ImageDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 0,
     QEL_STR(u"ImageDocument")},
};
const SQelScriptRegistration kScripts{kScriptGlobals, std::size(kScriptGlobals), kScriptClasses,
                                      std::size(kScriptClasses)};

QelSmartPtr<QelMime::Recognizer> make_recognizer() { return QelSmartPtr<QelMime::Recognizer>(new QxImageRecognizer()); }

// The options class is registered before anything is filled in, so that the entry "images" exists
// when the base constructor receives this description under the same key. The tables are passed
// with their element counts and have static storage, so they outlive the returned record.
SQxDocumentTypeDescription image_description() {
  qx_register_image_option_classes();
  SQxDocumentTypeDescription d;
  d.key = QelDescStr(qel_lit("images"));
  d.label = QEL_STR(u"Image Document");
  d.viewer_name = QEL_STR(u"Image Viewer");
  d.mime_pattern = QEL_STR(u"image/*");
  d.document_class = wxCLASSINFO(QxBivaneImageDocument);
  d.comparison_options_class = wxCLASSINFO(QxBvImageDiffOptions);
  d.file_type_options_class = nullptr;
  d.kind_number = Type::kKindNumber;
  d.pair_statistics = kPairStatistics;
  d.pair_statistics_count = std::size(kPairStatistics);
  d.global_statistics = kGlobalStatistics;
  d.global_statistics_count = std::size(kGlobalStatistics);
  d.script_classes = &kScripts;
  d.recognizer_factory = make_recognizer;
  d.recognition_priority = Type::kRecognitionPriority;
  d.commands = qx_command_tables::kImage;
  d.command_count = qx_command_tables::kImageCount;
  return d;
}

// Defined after the tables on purpose: objects of one unit are initialised in the order of their
// definitions, so the script tables with their strings and class pointers are ready when this
// constructor calls image_description().
QxBivaneImageDocumentType g_image_type;

}  // namespace

QxBivaneImageDocumentType::QxBivaneImageDocumentType() : QxBivaneDocumentType(image_description()) {}

// Merge and export are decided here alone, without asking the base, from the "images" record of
// the given options.
bool QxBivaneImageDocumentType::accepts_activity(QxApp* application, const SActivity& activity,
                                                 const SQxBivaneAllDocumentsOptions* options, bool& exclude) const {
  if (activity.mode != SActivity::kMerge && activity.mode != SActivity::kExport)
    return QxBivaneDocumentType::accepts_activity(application, activity, options, exclude);
  // The defaults stand in when there are no options or the entry found is of another class. A
  // merge is then refused (use_for_unattended_merge is false) and an HTML export accepted
  // (use_for_reports is true).
  const QxBvImageDiffOptions defaults;
  const QxBvImageDiffOptions* image = &defaults;
  // Holds the reference for the rest of the call, because image may point into the object it
  // refers to.
  SQxBivaneAllDocumentsOptions::ObjectRef held;
  if (options) {
    held = const_cast<SQxBivaneAllDocumentsOptions*>(options)->get_document_type_options(key(), false);
    if (const auto* found = dynamic_cast<const QxBvImageDiffOptions*>(held.get())) image = found;
  }
  bool accepted = false;
  if (activity.mode == SActivity::kMerge) {
    accepted = image->use_for_unattended_merge;
  } else {
    // Both conditions must hold: a format other than XML or HTML is refused even when
    // use_for_reports is set.
    accepted = (activity.format == QxOutputFormat::xml || activity.format == QxOutputFormat::html) &&
               image->use_for_reports;
  }
  exclude = !accepted;
  return accepted;
}

// --- the recogniser ---------------------------------------------------------------------------

int32_t QxImageRecognizer::recognize_name(const CQELFileName& name, const QelMime::SRecognitionContext&,
                                          int32_t& certainty, QelDescStr& mime_type) {
  const QelDescStr extension = name.get_extension(false);
  if (!extension.is_empty()) {
    // The first entry with this extension decides both results. Without a match certainty and
    // mime_type keep the caller's values, which recognize_content relies on.
    for (const QxImagesDiff::SImageFormat& format : QxImagesDiff::kImageFormats) {
      if (extension.compare(QelDescStr(format.extension), 1) == 0) {
        certainty = QelMime::kProbable;
        mime_type = QelDescStr(format.mime);
        return QEL_OK;
      }
    }
  }
  // Cleared so that a description left by an earlier call is not taken for the reason of this
  // refusal.
  QelError::clear_thread_description();
  return QEL_ERR_MIME_TYPE;
}

int32_t QxImageRecognizer::recognize_content(const QelByteStreamIter& stream,
                                             const QelMime::SRecognitionContext& context, int32_t& certainty,
                                             QelDescStr& mime_type) {
  // The sample stays empty without a stream, and that counts as not recognised below.
  std::vector<uint8_t> sample;
  if (QelByteStream* bytes = stream.stream()) {
    sample.resize(kSampleBytes);
    uint64_t got = 0;
    (void)bytes->read_at(stream.position(), sample.data(), kSampleBytes, &got);
    // Only the bytes really read are examined: a stream with 100 bytes left gives a sample of 100,
    // not 8192 padded with zeros.
    sample.resize(static_cast<size_t>(got));
  }
  if (sample.empty() ||
      QxImagesDiff::detect_image_format(sample.data(), sample.size()) == QxImagesDiff::EImageFormat::unknown) {
    certainty = QelMime::kNotRecognized;
    QelError::clear_thread_description();
    return QEL_ERR_MIME_TYPE;
  }
  certainty = QelMime::kProbable;
  mime_type = QEL_STR(u"image/*");
  int32_t by_name_certainty = certainty;
  QelDescStr by_name;
  const int32_t code = recognize_name(context.name, context, by_name_certainty, by_name);
  if (code == QEL_OK) mime_type = by_name;
  return code;
}

QxBivaneImageDocumentType& qx_image_document_type() { return g_image_type; }
