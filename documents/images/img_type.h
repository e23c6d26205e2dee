#pragma once
// The image document type: key "images", "Image Document", viewer "Image
// Viewer", "image/*" (default MIME "application/octet-stream"), the options
// class QxBvImageDiffOptions without file-type options, kind number 2,
// report page 352, recognition priority 100; script classes
// "ImageDocument" ("Document"), "ImageDocument.View" ("View") and
// "ImageDocument.Coordinator" ("Coordinator").
//
// Statistics per pair: 4000 / 4001 the pair's images differ / are
// identical, 4002 their sizes differ, 4003 different, 4004 similar and 4005
// exact pixels, 9900 under 4003; globally 9901.
//
// Activities: a merge (the folder comparison's request to compare two
// files without a user) only with use_for_unattended_merge, an export only
// as an XML or HTML report with use_for_reports; a refusal also leaves the
// type out of the rest of the lookup. Every other activity as the base.
//
// One object is made by the static initialisation of this library's unit;
// a program links it in by calling qx_image_document_type() at start-up.
#include <cstdint>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/io/qel_mime.h"

class QxBivaneImageDocumentType final : public QxBivaneDocumentType {
 public:
  QxBivaneImageDocumentType();

  bool supports_merge() const override { return false; }
  bool accepts_activity(QxApp* application, const SActivity& activity, const SQxBivaneAllDocumentsOptions* options,
                        bool& exclude) const override;
  int32_t get_type_number() const override { return kReportPage; }

  static constexpr int32_t kKindNumber = 2;
  static constexpr int32_t kReportPage = 352;
  static constexpr int32_t kRecognitionPriority = 100;
  // The MIME type of an image whose format is not known.
  static constexpr const char16_t* kDefaultMimeType = u"application/octet-stream";

  enum : int32_t {
    kFilesImageChanged = 4000,
    kFilesImageUnchanged = 4001,
    kDimensionsChanged = 4002,
    kPixelsChanged = 4003,
    kPixelsSimilar = 4004,
    kPixelsUnchanged = 4005,
    kDifferences = 9900,
  };
};

// Images by name (the main extension of a known format, any case: its
// MIME type, probable) and by content (a known format's header, without
// decoding: "image/*", probable, then the name's answer; otherwise not
// recognised).
class QxImageRecognizer final : public QelMime::Recognizer {
 public:
  static constexpr uint64_t kSampleBytes = 8192;
  [[nodiscard]] int32_t recognize_name(const CQELFileName& name, const QelMime::SRecognitionContext& context,
                                       int32_t& certainty, QelDescStr& mime_type) override;
  [[nodiscard]] int32_t recognize_content(const QelByteStreamIter& stream, const QelMime::SRecognitionContext& context,
                                          int32_t& certainty, QelDescStr& mime_type) override;
};

// The program's one image document type.
QxBivaneImageDocumentType& qx_image_document_type();
