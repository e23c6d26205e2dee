/*
 * Keeps a process-wide table of window factories by document type key and runs them on request, so
 * document code can open windows without linking to the code that makes them. Registration writes
 * the table under its lock. Each create or open call looks up its key, copies what it finds,
 * releases the lock and only then runs the copy, so a factory may itself call back into the
 * registry. A missing key and an empty factory are treated alike.
 */
#include "documents/doc_windows.h"

#include <map>
#include <mutex>
#include <string>

#include "documents/doc_interfaces.h"
#include "foundation/core/qel_error_codes.h"

namespace {

// One lock guards both maps. They are separate so that replacing a key's entry leaves its named
// windows alone.
struct Registry {
  std::mutex lock;
  std::map<std::u16string, SQxDocumentWindows> entries;
  // By key, then by window name.
  std::map<std::u16string, std::map<std::u16string, QxDocumentWindowOpener>> named;
};

// Built on the first call, so a registration made during static initialisation already finds a
// constructed table.
Registry& registry() {
  static Registry instance;
  return instance;
}

std::u16string key_of(const QelDescStr& key) {
  const QelDescStr wide = key.to_wide();
  // The length is in bytes and the string counts two-byte units: a key of 3 units has 6 bytes, and
  // 6 / 2 gives 3.
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

// A copy of the entry, so that no lock is held while a window runs.
bool find_entry(const QelDescStr& type_key, SQxDocumentWindows& out) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.entries.find(key_of(type_key));
  if (it == r.entries.end()) return false;
  out = it->second;
  return true;
}

// Returns a copy, or an empty function when the key or the window is unknown; the caller tests for
// that.
QxDocumentWindowOpener find_named(const QelDescStr& type_key, const QelDescStr& window) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto key = r.named.find(key_of(type_key));
  if (key == r.named.end()) return {};
  auto it = key->second.find(key_of(window));
  return it == key->second.end() ? QxDocumentWindowOpener() : it->second;
}

// No window: a bare code, without the text of an earlier error.
QelError not_supported() {
  QelError::clear_thread_description();
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

}  // namespace

void qx_register_document_windows(const QelDescStr& type_key, SQxDocumentWindows windows) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.entries[key_of(type_key)] = std::move(windows);
}

void qx_merge_document_windows(const QelDescStr& type_key, const SQxDocumentWindows& windows) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // Creates the entry when the key is new, even if every given member is empty;
  // qx_has_document_windows then answers true.
  SQxDocumentWindows& entry = r.entries[key_of(type_key)];
  // Generic because each member is a different function type. With a viewer registered and only
  // open_window given, the entry ends up with both.
  const auto take = [](auto& target, const auto& given) {
    if (given) target = given;
  };
  take(entry.create_viewer, windows.create_viewer);
  take(entry.create_coordinator, windows.create_coordinator);
  take(entry.open_window, windows.open_window);
  take(entry.create_panel_provider, windows.create_panel_provider);
  take(entry.create_data_object, windows.create_data_object);
  take(entry.get_data_object_text, windows.get_data_object_text);
}

void qx_register_document_window(const QelDescStr& type_key, const QelDescStr& window, QxDocumentWindowOpener open) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // Forgetting uses find rather than the index operator, so an unknown key does not gain an empty
  // map.
  if (open)
    r.named[key_of(type_key)][key_of(window)] = std::move(open);
  else if (auto key = r.named.find(key_of(type_key)); key != r.named.end())
    key->second.erase(key_of(window));
}

void qx_unregister_document_windows(const QelDescStr& type_key) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // A caller that copied a factory before this can still run it afterwards.
  r.entries.erase(key_of(type_key));
  r.named.erase(key_of(type_key));
}

bool qx_has_document_windows(const QelDescStr& type_key) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // Looks at the entries only: a key with nothing but named windows answers false.
  return r.entries.count(key_of(type_key)) != 0;
}

QelError qx_create_document_viewer(const QelDescStr& type_key, QxBivaneDocument* document,
                                   IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                                   const SQxViewerCreation& creation, QxDiffViewer*& viewer) {
  // Cleared first, so every failing return leaves the caller with null.
  viewer = nullptr;
  SQxDocumentWindows entry;
  if (!find_entry(type_key, entry) || !entry.create_viewer) return not_supported();
  viewer = entry.create_viewer(document, coordinator, parent, placeholder, creation);
  // A factory that ran but made nothing is a failure, distinct from having no factory.
  return QelError(viewer ? QEL_OK : QEL_ERR_FAILED);
}

QelError qx_create_document_coordinator(const QelDescStr& type_key, QxBivaneDocument* document, QxFrame* frame,
                                        IQxCoordinator*& coordinator) {
  coordinator = nullptr;
  SQxDocumentWindows entry;
  if (!find_entry(type_key, entry) || !entry.create_coordinator) return not_supported();
  coordinator = entry.create_coordinator(document, frame);
  return QelError(coordinator ? QEL_OK : QEL_ERR_FAILED);
}

QelError qx_open_document_window(const QelDescStr& type_key, const QelDescStr& window,
                                 const SQxDocumentWindowRequest& request) {
  // The named window's answer is final: even an error from it does not fall through to
  // open_window.
  if (const QxDocumentWindowOpener named = find_named(type_key, window)) return named(request);
  SQxDocumentWindows entry;
  if (!find_entry(type_key, entry) || !entry.open_window) return not_supported();
  return entry.open_window(window, request);
}

QelRefPtr<IQxPanelProvider> qx_create_document_panel_provider(const QelDescStr& type_key,
                                                              const QelDescStr& provider) {
  SQxDocumentWindows entry;
  // Calling an empty std::function throws, hence the test of the member as well as of the entry.
  if (!find_entry(type_key, entry) || !entry.create_panel_provider) return {};
  return entry.create_panel_provider(provider);
}

wxDataObject* qx_create_document_data_object(const QelDescStr& type_key) {
  SQxDocumentWindows entry;
  if (!find_entry(type_key, entry) || !entry.create_data_object) return nullptr;
  return entry.create_data_object();
}

QelError qx_get_document_data_object_text(const QelDescStr& type_key, wxDataObject* data, QelDescStr& text) {
  SQxDocumentWindows entry;
  if (!find_entry(type_key, entry) || !entry.get_data_object_text) return not_supported();
  // Drops the text of an earlier error, so the codes answered below do not carry it.
  QelError::clear_thread_description();
  if (!data) return QelError(QEL_ERR_INVALID_PARAMETER);
  if (!entry.get_data_object_text(data, text)) return QelError(QEL_ERR_BAD_FORMAT);
  return QelError(QEL_OK);
}
