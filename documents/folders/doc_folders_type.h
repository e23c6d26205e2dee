#pragma once
// The folder document type: the registry's entry of folder comparisons (key
// "folder", which is also the MIME type its recogniser answers for a
// folder; the options key "folders", the member of every option set, of
// class QxBvFoldersDiffOptions; the labels "Folder Document" and "Browser";
// the document class "QxBivaneFoldersDocument"; kind number 1; listed with
// its own options page; no file-type options, so option sets give it no
// file-type member and the choices of file document types leave it out).
//
// Statistics: the file-level items 1 to 7 in every pair block and in the
// whole items' block, and two folder counters in the whole items' block:
// 12 the folders still to be listed and 15 the folders.
//
// Its recogniser (QelMime::FolderRecognizer, priority 0) answers "folder"
// for an item whose metadata says it is a folder and 1111 for anything
// else, so every folder source maps to this type and a folder against a
// file to no type.
//
// One object is made by the static initialisation of this library's
// translation unit and lives until the program ends; a program links it in
// by calling qx_folders_document_type() at start-up.
#include <cstdint>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_data_set.h"

class QxBivaneFoldersDocumentType final : public QxBivaneDocumentType {
 public:
  static constexpr int32_t kTypeNumber = 602;
  static constexpr int32_t kKindNumber = 1;
  static constexpr int32_t kRecognitionPriority = 0;
  // The help topic of the find field's wildcards.
  static constexpr int32_t kWildcardHelpTopic = 84562478;
  // The folder counters of the whole items' block.
  enum : int32_t { kFoldersToList = 12, kFolders = 15 };

  QxBivaneFoldersDocumentType();

  // A folder item's comparison asks {1 or 0, 9, load}: accepted exactly
  // when the flag is false; the detail is always false.
  bool accepts_request(const SQxDocumentTypeRequest& request, bool& detail) const override;
  // The options dialogs' folder page: the window registry's
  // "QxBivaneFolderPanelProvider" under "folders" (none without it).
  QelRefPtr<IQxPanelProvider> create_comparison_panel_provider() const override;
  int32_t get_type_number() const override { return kTypeNumber; }
  // With the flag set false and nothing filled; otherwise the wildcard
  // table ("?", "*") with the help topic 84562478, an empty replace table
  // without help, and true.
  bool get_find_inserter_tables(bool flag, const SQxTextInsertion*& find_table, uint32_t& find_count,
                                SQxInsertionHelp& find_help, const SQxTextInsertion*& replace_table,
                                uint32_t& replace_count, SQxInsertionHelp& replace_help) const override;
  // "FolderDocument.MergeRulesSet", the class its nested constructor makes.
  int32_t install_further_scripts(QelInterpreterInstance& runtime, QelInterpretObject* global) const override;

  static const QelDataSetProfile::SMemberRecord* global_statistics();
  static uint32_t global_statistics_count();
};

// The program's one folder document type.
QxBivaneFoldersDocumentType& qx_folders_document_type();
