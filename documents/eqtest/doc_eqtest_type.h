#pragma once
// The equality-test document type: the registry's entry of the byte
// comparison of files (key "equality-test", label "Equality Test Document",
// "application/octet-stream", every file recognised at priority 1000001,
// just after the binary type's 1000000; the options class
// QxBvEqTestOptions, no file-type options; kind number 8; no viewer, no
// folders, no merging; the script class "EqTestDocument" over "Document").
//
// Statistics: the file-level items of every type, then per pair the flag
// 2000 (the files differ), the byte-block counters 2030 to 2036 and the byte
// counters 2040 to 2046 (changed, inserted, deleted, unchanged, ignored, not
// yet compared), and 9900 (the pair's differences); globally 9901.
//
// One object is made by the static initialisation of this library's
// translation unit and lives until the program ends; a program links it in
// by calling qx_equality_test_document_type() at start-up, after the types
// that come before it in the registry.
#include <cstdint>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_data_set.h"

class QxBivaneEqTestDocumentType final : public QxBivaneDocumentType {
 public:
  // Registers the type with the description above.
  QxBivaneEqTestDocumentType();

  // The documents of the type compare; they never merge.
  bool supports_merge() const override { return false; }
  // Sizes, then digests of the whole contents: a verdict that follows the
  // bytes exactly.
  // A preparation's output (a converter's, a local copy) is not the bytes
  // the caller compared.
  SQxByteVerdictRule byte_verdict_rule(SQxBivaneAllDocumentsOptions& options,
                                       const SSourceCachedInformation* const* records) const override;
  // What its documents give for a two-way comparison (compute_statistics).
  bool byte_verdict_statistics(bool identical, double left_size, double right_size,
                               QelDataSet& statistics) const override;

  static constexpr int32_t kKindNumber = 8;
  static constexpr int32_t kRecognitionPriority = 1000001;
  static constexpr uint32_t kPairStatisticsCount = 14;
  static constexpr uint32_t kGlobalStatisticsCount = 1;

  // The items of a pair block.
  enum : int32_t {
    kFilesBinaryChanged = 2000,
    kByteBlocksChanged = 2030,
    kByteBlocksInserted = 2031,
    kByteBlocksDeleted = 2032,
    kByteBlocksUnchanged = 2033,
    kByteBlocksIgnored = 2034,
    kByteBlocksNotCompared = 2036,
    kBytesChanged = 2040,
    kBytesInserted = 2041,
    kBytesDeleted = 2042,
    kBytesUnchanged = 2043,
    kBytesIgnored = 2044,
    kBytesNotCompared = 2046,
    kDifferences = 9900,
  };

  static const QelDataSetProfile::SMemberRecord* pair_statistics();
  static const QelDataSetProfile::SMemberRecord* global_statistics();
};

// The program's one equality-test document type.
QxBivaneEqTestDocumentType& qx_equality_test_document_type();
