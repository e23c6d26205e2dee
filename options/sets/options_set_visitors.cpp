// Visitors over a collection of option sets.
#include "options/sets/options_set_visitors.h"

#include "options/sets/options_all_documents.h"
#include "script/qel_scriptable.h"

// Both visitors pass over objects that are not option sets; returning false ends the walk, which
// only the GUID search does, on a match.
bool OptionSetGuidTester::visit(QxConfig&, const QelDescStr& key, QxConfig::ObjectRef& object) {
  const auto* set = qel_object_cast<SQxBivaneAllDocumentsOptions>(object.get());
  if (!set || set->unique_id != m_guid) return true;
  m_key = key;
  return false;
}

bool SharedDocOptionsEnricher::visit(QxConfig&, const QelDescStr&, QxConfig::ObjectRef& object) {
  // Not const: the merge can rename entries in the visited set's own shared lists.
  auto* set = qel_object_cast<SQxBivaneAllDocumentsOptions>(object.get());
  if (set) m_options->merge_from(set->shared, false);
  return true;
}
