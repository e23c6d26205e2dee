#pragma once
// Visitors over a collection of option sets.
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/filetypes/options_shared_documents.h"
#include "xml/xml_config.h"

// Finds the key of the first set (dictionary order) whose unique_id is the
// GUID; members of another class never match.
class OptionSetGuidTester : public QxConfig::Doer {
 public:
  explicit OptionSetGuidTester(const QelGuid& guid) : m_guid(guid) {}
  // Stops at the first match, keeping its key.
  bool visit(QxConfig& collection, const QelDescStr& key, QxConfig::ObjectRef& object) override;
  const QelDescStr& found_key() const noexcept { return m_key; }

 private:
  QelGuid m_guid;
  QelDescStr m_key{u"", 0};
};

// Collects the shared lists of every set visited into one record: file
// types merged by label, converters by name, entries brought in inactive;
// a clashing entry comes in under a new name only when it is active, and
// the set's own entry takes that name too. Always continues.
class SharedDocOptionsEnricher : public QxConfig::Doer {
 public:
  SharedDocOptionsEnricher() : m_options(new SQxBivaneSharedDocumentsOptions) {}
  bool visit(QxConfig& collection, const QelDescStr& key, QxConfig::ObjectRef& object) override;
  SQxBivaneSharedDocumentsOptions& options() const noexcept { return *m_options; }

 private:
  QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> m_options;
};
