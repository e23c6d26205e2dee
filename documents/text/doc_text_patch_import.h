#pragma once
// What a patch import hands the text document: the patch data (its text,
// the items parsed from it, the rejections that no file took) and, for an
// import over many files, the state that names the current item; both are
// the patch import options' own records.
#include "documents/doc_patch_import.h"

using QxTextPatchImportData = QxBivaneDocumentUnixPatchImportOptions::PatchData;
using QxTextPatchImportState = QxBivaneDocumentUnixPatchImportOptions::PatchState;
