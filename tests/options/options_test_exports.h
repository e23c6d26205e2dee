#pragma once
// Small export and import option classes of the option tests, under the
// names the option sets' export collection and older files use, and their
// registration for the five export keys.
#include <cstdint>

#include "options/records/options_export_options.h"

// The status options: nothing of their own, formats 1, 2 and 7.
class QxBivaneDocumentStatusExportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentStatusExportOptions() {
    unique_format = QxOutputFormat::status;
    is_export = true;
  }
  bool equal_values(const QxBivaneDocumentExportOptions&) const override { return true; }
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentStatusExportOptions);
};

// The XML report options: a title ("file_report_title") beside the base.
class QxBivaneDocumentXmlExportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentXmlExportOptions() {
    unique_format = QxOutputFormat::xml;
    is_export = true;
  }
  void copy_settings(const QxBivaneDocumentExportOptions& other) override;
  bool equal_values(const QxBivaneDocumentExportOptions& other) const override;
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override;
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override;

  QelDescStr title;
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentXmlExportOptions);
};

// The HTML report options: the XML ones with format 5.
class QxBivaneDocumentHtmlExportOptions : public QxBivaneDocumentXmlExportOptions {
 public:
  QxBivaneDocumentHtmlExportOptions() { unique_format = QxOutputFormat::html; }
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentHtmlExportOptions);
};

class QxBivaneDocumentUnixPatchExportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentUnixPatchExportOptions() {
    unique_format = QxOutputFormat::unix_patch;
    is_export = true;
  }
  bool equal_values(const QxBivaneDocumentExportOptions& other) const override {
    return tree_subset_scope == other.tree_subset_scope;
  }
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchExportOptions);
};

// The patch import options answer the application mode they store.
class QxBivaneDocumentUnixPatchImportOptions : public QxBivaneDocumentExportOptions {
 public:
  QxBivaneDocumentUnixPatchImportOptions() {
    unique_format = QxOutputFormat::unix_patch;
    is_import = true;
  }
  bool equal_values(const QxBivaneDocumentExportOptions&) const override { return true; }
  int32_t get_application_mode() const override { return application_mode; }

  int32_t application_mode = 2;
  wxDECLARE_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchImportOptions);
};

// The five classes under their keys, once.
void register_test_export_classes();
