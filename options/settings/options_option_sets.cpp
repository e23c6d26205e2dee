// The option sets of the configuration: the default set, unique keys, the
// shared lists the sets follow, and the registry operations.
#include <new>
#include <string>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "script/builtins/qel_builtin_support.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_escape.h"
#include "options/sets/options_set_visitors.h"
#include "options/settings/options_client_configuration.h"
#include "script/qel_scriptable.h"

namespace {

// Only these four units count as white space, so a no-break space at the end of a name stops the
// trimming.
bool is_space(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

// The name without trailing white space, then trailing digits, then
// trailing white space again.
std::u16string without_trailing_number(const QelDescStr& name) {
  // Example: "Copy 12 " loses the last space, then "12", then the space before the number, leaving
  // "Copy". A name made only of digits leaves an empty string.
  std::u16string units(qel_unit_view(qel_utf16(name)));
  while (!units.empty() && is_space(units.back())) units.pop_back();
  while (!units.empty() && units.back() >= u'0' && units.back() <= u'9') units.pop_back();
  while (!units.empty() && is_space(units.back())) units.pop_back();
  return units;
}

}  // namespace

QxOptionSetCollection::QxOptionSetCollection() : QxConstrainedConfig<SQxBivaneAllDocumentsOptions>(true, false, false) {
  // Both names belong to the layout of the settings file: sets already stored under them are found
  // only while they stay the same.
  set_key_attribute_name(QEL_STR(u"name"));
  set_value_element_name(QEL_STR(u"options"));
}

// --- operations of the settings ---------------------------------------------------------------

void QxClientConfiguration::ensure_default_options_set() {
  // Called for its side effect: the default set has to exist before the keys are collected, so
  // that the loop completes it as well.
  static_cast<void>(find_options_set(m_default_session_name, true));
  QxConfig::KeyList keys;
  m_options_sets->collect_members(keys);
  for (const QelDescStr& key : keys) {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set = m_options_sets->get(key, true);
    if (!set) continue;
    set->complete_defaults();
    // A name that is already there stays even when it differs from the key, unlike in
    // set_options_set, which always puts the key in its place.
    if (set->preferred_name.is_empty()) set->preferred_name = key;
  }
}

void QxClientConfiguration::set_options_set(const QelDescStr& key, const SQxBivaneAllDocumentsOptions* options) {
  // Declared outside the block because options points into this object until the copy below is
  // done.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> factory;
  if (!options) {
    factory = new SQxBivaneAllDocumentsOptions;
    factory->reset();
    options = factory.get();
  }
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set = m_options_sets->get(key, true);
  if (!set) QelError::raise(QEL_ERR_INCONSISTENT);
  // The registered object is overwritten in place, so pointers to it obtained earlier see the new
  // contents. The copy also brings the source's shared lists, isolation and name, which is why the
  // next two steps must come after it.
  set->copy_from(*options, true);
  apply_shared_options_isolation(set->shared, set->isolation, *m_shared_documents_options);
  set->preferred_name = key;
}

QelDescStr QxClientConfiguration::make_unique_options_set_key(const SQxBivaneAllDocumentsOptions& options) const {
  // An unset identity names no set: options without one never take over
  // a registered set that lacks one too.
  if (!qx_is_null_guid(options.unique_id)) {
    // Answering the registered key makes register_options_set_copy overwrite that set instead of
    // adding a second one with the same identity.
    const QelDescStr registered = find_options_set_key_by_guid(options.unique_id);
    if (!registered.is_empty()) return registered;
  }
  QxConfig::KeyList keys;
  m_options_sets->collect_members(keys);
  CQELList<QelDescStr> taken;
  bool name_taken = false;
  // One pass gathers the taken keys for the numbering and finds out whether the wanted name is
  // among them.
  for (const QelDescStr& key : keys) {
    taken.push_back(key);
    if (key.compare(options.preferred_name) == 0) name_taken = true;
  }
  QelDescStr name = options.preferred_name;
  // Only a "#" put in here is numbered: a free name keeps any "#" of its
  // own.
  if (name.is_empty()) {
    name = qel_translate(u"unnamed #");
  } else if (name_taken) {
    // The old number goes first so that numbers don't pile up: with "Copy 2" taken, the base is
    // "Copy" and, with " #" untranslated, the pattern "Copy #", which gives "Copy 1" if that is
    // free.
    std::u16string base = without_trailing_number(name);
    base += qel_unit_view(qel_utf16(qel_translate(u" #")));
    name = qel_u16(base);
  } else {
    return name;
  }
  const std::u16string units(qel_unit_view(qel_utf16(name)));
  // The last "#" is the placeholder, so one within the name survives: a taken "C# 2" becomes "C#
  // #" and is numbered as "C# 1", "C# 2" and so on.
  const size_t hash = units.rfind(u'#');
  if (hash == std::u16string::npos) return name;
  QelDescStr numbered;
  qel_numbered_name(numbered, taken, qel_u16(units.substr(0, hash)), qel_u16(units.substr(hash + 1)), false, 0);
  return numbered;
}

void QxClientConfiguration::apply_shared_documents_options(const SQxBivaneSharedDocumentsOptions& options) {
  // The application's record must change before the loop, because each set is brought in line with
  // that record and not with the argument.
  m_shared_documents_options->assign(options);
  QxConfig::KeyList keys;
  m_options_sets->collect_members(keys);
  for (const QelDescStr& key : keys) {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set = m_options_sets->get(key, false);
    if (set) apply_shared_options_isolation(set->shared, set->isolation, *m_shared_documents_options);
  }
}

void QxClientConfiguration::gather_shared_documents_options() {
  // The visitor collects from the sets alone; the merged result then replaces the application's
  // lists, whose former contents take no part in the merge.
  SharedDocOptionsEnricher enricher;
  m_options_sets->visit(enricher);
  apply_shared_documents_options(enricher.options());
}

bool QxClientConfiguration::store_file_type_options(const SQxBivaneFileTypeReference& reference,
                                                    const IQxConfigurationObject& options) {
  // Default options belong to one set, so they are changed there directly and no other set has to
  // be updated.
  if (qx_is_no_file_type(reference.file_type)) {
    SQxBivaneAllDocumentsOptions* set = get_options_set(reference.options_set);
    if (!set) return false;
    QxConfig::ObjectRef target = set->find_file_type_options(reference, true);
    if (!target) return false;
    target->assign(options);
    return true;
  }
  // The edit is made on a copy, which apply_shared_documents_options then installs and passes on
  // to the sets in one step. When the file type isn't found, the copy is simply dropped.
  QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> copy(
      new SQxBivaneSharedDocumentsOptions(*m_shared_documents_options));
  auto* file_type = qel_object_cast<SQxBivaneFileTypesOptions>(copy->file_types->find_member_by_guid(reference.file_type).get());
  if (!file_type) return false;
  // Options of the same class are assigned into the existing object; absent options or those of
  // another class are replaced by a clone.
  if (file_type->options && file_type->options->GetClassInfo() == options.GetClassInfo())
    file_type->options->assign(options);
  else
    file_type->options.reset(IQxConfigurationObject::clone(options).get());
  apply_shared_documents_options(*copy);
  return true;
}

// --- the registry ------------------------------------------------------------------------------

void QxClientConfiguration::list_options_set_keys(QxConfig::KeyList& keys) const {
  keys.clear();
  m_options_sets->collect_members(keys);
}

SQxBivaneAllDocumentsOptions* QxClientConfiguration::find_options_set(const QelDescStr& key, bool create) {
  return m_options_sets->get(key, create).get();
}

QelDescStr QxClientConfiguration::find_options_set_key_by_guid(const QelGuid& guid) const {
  OptionSetGuidTester tester(guid);
  m_options_sets->visit(tester);
  return tester.found_key();
}

SQxBivaneAllDocumentsOptions* QxClientConfiguration::get_options_set(const QelGuid& guid) {
  const QelDescStr key = find_options_set_key_by_guid(guid);
  return key.is_empty() ? nullptr : find_options_set(key, false);
}

SQxBivaneAllDocumentsOptions* QxClientConfiguration::get_default_options_set() {
  return find_options_set(m_default_session_name, true);
}

int32_t QxClientConfiguration::rename_options_set(const QelDescStr& old_key, const QelDescStr& new_key) {
  // Looks the new key up without creating it. The error object is not thrown; the caller receives
  // only its code.
  if (m_options_sets->get_member(new_key, false))
    return QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"This name is already used for another options set."))
        .code();
  m_options_sets->rename_member(old_key, new_key);
  // Without this, get_default_options_set would make a new set under the old name.
  if (m_default_session_name.compare(old_key) == 0) m_default_session_name = new_key;
  return QEL_OK;
}

// After the default set is removed, the next get_default_options_set makes a new one under the
// same name.
void QxClientConfiguration::remove_options_set(const QelDescStr& key) { m_options_sets->remove_member(key); }

void QxClientConfiguration::set_options_set_temporary(const QelDescStr& key, bool flag) {
  m_options_sets->set_transient(key, flag);
}

bool QxClientConfiguration::is_options_set_temporary(const QelDescStr& key) const {
  return m_options_sets->is_transient(key);
}

QelDescStr QxClientConfiguration::register_options_set_copy(const SQxBivaneAllDocumentsOptions& options) {
  const QelDescStr key = make_unique_options_set_key(options);
  set_options_set(key, &options);
  return key;
}

QelDescStr QxClientConfiguration::add_options_set(SQxBivaneAllDocumentsOptions& options) {
  // The new identity must come before the registration: with the old one,
  // make_unique_options_set_key could find a registered set and have it overwritten.
  options.unique_id = QelGuid::create_new();
  // Set before the registration too, since set_options_set reads the isolation to decide which
  // shared lists the stored set follows.
  if (m_options_handling.disconnect_isolates_conv_filetype) options.isolation = SQxBivaneSharedOptionsIsolation(true);
  const QelDescStr key = register_options_set_copy(options);
  options.preferred_name = key;
  // Possible only once the set is registered, as marking an absent key throws.
  set_options_set_temporary(key, true);
  return key;
}

QelDescStr QxClientConfiguration::find_or_add_options_set(const SQxBivaneAllDocumentsOptions& options,
                                                          bool compute_isolation, const QelDescStr& name) {
  // All changes are made to this copy, so the caller's options keep their identity, name and
  // isolation.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> copy(new SQxBivaneAllDocumentsOptions);
  copy->copy_from(options, true);
  if (compute_isolation)
    copy->shared.compute_isolation(*m_shared_documents_options, copy->isolation);
  else
    apply_shared_options_isolation(copy->shared, copy->isolation, *m_shared_documents_options);
  const QelDescStr key = find_options_set_key_by_guid(options.unique_id);
  SQxBivaneAllDocumentsOptions* registered = key.is_empty() ? nullptr : find_options_set(key, false);
  // The comparison comes after the isolation step and before the renaming, so the requested name
  // plays no part in it. A registered set that differs is left alone, because add_options_set
  // gives the copy a new identity.
  if (registered && registered->is_equal(*copy)) return key;
  copy->preferred_name = name;
  return add_options_set(*copy);
}

IQxConfigurationObject* QxClientConfiguration::resolve_file_type(const SQxBivaneFileTypeReference& reference) {
  if (qx_is_no_file_type(reference.file_type)) {
    SQxBivaneAllDocumentsOptions* set = get_options_set(reference.options_set);
    // Unlike store_file_type_options, this lookup passes false and so makes no missing options.
    return set ? set->find_file_type_options(reference, false).get() : nullptr;
  }
  // The answer here is the file-type member itself, not the options object inside it that
  // store_file_type_options changes.
  return m_shared_documents_options->file_types->find_member_by_guid(reference.file_type).get();
}
