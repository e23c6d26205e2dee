#pragma once
// The binary document type: the registry's entry of binary comparisons
// (key "binaries", label "Binary Document", "application/octet-stream";
// listed, not for folders; kind number 8; the option classes
// QxBvBinaryDiffOptions and QxBvBinaryFileTypeOptions; every file
// recognised at priority 1000000). The comparison document is made by
// class name ("QxBivaneBinaryDocument"); its sides are
// QxGuiCompositeBinaryDocument (the dynamic document makes a side from the
// first sub-document class) over parts of QxBinaryDocument (the second).
//
// It serves a view always, an export in any format but a patch (3) when it
// was named rather than chosen from the sources, and nothing else (never
// a merge nor an import); it never asks to be left out of a lookup.
//
// Statistics: per pair the flag 2000 (the files differ), the byte-block
// counters 2030 to 2036 and the byte counters 2040 to 2046, then 9900; for
// three-way comparisons the conflicts 2035, then 9901. Scripts see the
// classes of documents/binary/doc_binary_script.h.
//
// One object is made by the static initialisation of this library's
// translation unit; a program links it in by calling
// qx_binary_document_type() at start-up, after the types that come before
// it in the registry.
#include <cstdint>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_data_set.h"

struct SQelScriptRegistration;

class QxBivaneBinaryDocumentType final : public QxBivaneDocumentType {
 public:
  QxBivaneBinaryDocumentType();

  // Mode 0 (view); mode 2 (export) with a format other than 3 when the
  // type was named; exclude always cleared.
  bool accepts_activity(QxApp* application, const SActivity& activity, const SQxBivaneAllDocumentsOptions* options,
                        bool& exclude) const override;
  // The window registry's "QxBivaneBinDiffPanelProvider" and
  // "QxBivaneBinFileTypePanelProvider" of "binaries".
  QelRefPtr<IQxPanelProvider> create_comparison_panel_provider() const override;
  QelRefPtr<IQxPanelProvider> create_file_type_panel_provider() const override;

  static constexpr int32_t kKindNumber = 8;
  static constexpr int32_t kRecognitionPriority = 1000000;
  static constexpr int32_t kUnixPatchFormat = 3;
  static constexpr uint32_t kPairStatisticsCount = 14;
  static constexpr uint32_t kGlobalStatisticsCount = 2;

  static const QelDataSetProfile::SMemberRecord* pair_statistics();
  static const QelDataSetProfile::SMemberRecord* global_statistics();
  // The script classes of binary documents.
  static const SQelScriptRegistration& script_classes();
};

// The program's one binary document type.
QxBivaneBinaryDocumentType& qx_binary_document_type();
