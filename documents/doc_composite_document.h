#pragma once
// The per-source sub-documents of the binary comparison: a
// QxGuiCompositeDocument shows one source slot of a dynamic document (its
// owner creates it by class name, gives it a context through update and
// the shared documents options in force, and lets it open the slot's
// source). QxBaseDocument is the base of the binary editor document; only
// its class belongs here. Neither can be created by name.
#include <cstdint>

#include "documents/doc_document.h"
#include "documents/doc_sources_cache.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/records/options_source_description.h"

class QelScriptableObject;
class SQxBivaneSharedDocumentsOptions;

class QxGuiCompositeDocument : public QxBvDocument {
 public:
  // Nothing to write on a plain save; never a read-only kind; one source.
  int32_t get_save_format() override { return 0; }
  bool is_read_only_kind() const override { return false; }
  bool is_single_source() const override { return true; }

  // --- the composite document's own operations ---
  // Stores the shared documents options in force (not owned) and the
  // preparation word given with them.
  virtual void set_shared_options(SQxBivaneSharedDocumentsOptions* options, uint32_t preparation_word);
  // Opens the source of the description, with its cached information when
  // the owner has one (else null).
  virtual QelSavedError open_source(const SSourceDescription& description, SSourceCachedInformation* cached,
                                    VqUserInterface* ui) = 0;
  virtual bool has_single_source() const = 0;
  virtual const SSourceDescription& get_source_description() const = 0;
  virtual SSourceCachedInformation* get_cached_information() = 0;
  // Exchanges the contents of two composite documents of one class.
  virtual void swap_contents(QxGuiCompositeDocument& other) = 0;
  virtual QelSavedError open_content(void* argument) = 0;
  // Holds the object (a reference taken) in place of the previous one.
  virtual void set_linked_object(IQelCounted* object);
  // A new script object of the content; none here.
  virtual QelScriptableObject* create_content_scripter() { return nullptr; }

  // The script object of the content, made on the first request and kept.
  QelScriptableObject* get_content_scripter();

  // The content script object, then the base's references.
  void mark_references(QelInterpretRuntime& runtime) override;

  SQxBivaneSharedDocumentsOptions* shared_options() const noexcept { return m_shared_options; }
  uint32_t preparation_word() const noexcept { return m_preparation_word; }
  IQelCounted* linked_object() const noexcept { return m_linked_object.get(); }

 protected:
  // No context: the owner gives one through update.
  QxGuiCompositeDocument();
  ~QxGuiCompositeDocument() override;

  // The document's own source and its cached information (whose
  // description it is).
  SSourceDescription& source_description() noexcept { return *m_source; }
  SSourceCachedInformation& cached_information() noexcept { return m_cached; }
  QelSmartPtr<IQelCounted>& linked_object_reference() noexcept { return m_linked_object; }

 private:
  QelScriptableObject* m_content_object = nullptr;
  SQxBivaneSharedDocumentsOptions* m_shared_options = nullptr;
  uint32_t m_preparation_word = 0;
  QelSerializableSmartPtr<SSourceDescription> m_source;
  SSourceCachedInformation m_cached;
  QelSmartPtr<IQelCounted> m_linked_object;

  wxDECLARE_ABSTRACT_CLASS(QxGuiCompositeDocument);
};

// The base of the binary editor document: one source, loaded once on
// demand, reloaded or reset when the source changes.
class QxBaseDocument : public QxBvDocument {
 public:
  // Loads the source once (loaded already: 0 at once); the load's outcome
  // is kept as the load status (get_load_error, is_loaded_ok).
  virtual QelSavedError load(VqUserInterface* ui) = 0;
  // Loads the source again, whatever was loaded.
  virtual QelSavedError reload(VqUserInterface* ui) = 0;
  // With ask and a good load, the source is asked first whether it may be
  // reloaded; a refusal or a failure of that check ends it with its code.
  virtual QelSavedError reload_checked(bool ask, VqUserInterface* ui) = 0;
  // A new source: nothing for an equal description; else everything loaded
  // is dropped and, when the document was loaded, the new one loaded.
  virtual QelSavedError set_source_description(const SSourceDescription& description, VqUserInterface* ui) = 0;
  // Whether the source's description equals the one given.
  virtual bool source_description_equals(const SSourceDescription& description) const = 0;
  // The URL read directly (the file stays on disk): true with the URL.
  virtual bool get_direct_source_url(QxUrlPtr& out) = 0;
  // Not loaded: false. Else the load status when the filter takes its code
  // (otherwise a cleared record), and true.
  virtual bool get_load_error(QelSavedError& out, const QxErrorPredicate& filter) = 0;
  // The source's first bytes, as far as file types look, into the stream.
  virtual QelSavedError make_memory_copy(QelByteStream& out, VqUserInterface* ui) = 0;
  virtual bool is_loaded() const = 0;
  // Loaded, with a status below QEL_ERR_FIRST.
  virtual bool is_loaded_ok() const = 0;
  // The document's content as text (a document of bytes has none: empty).
  virtual QelDescStr get_text() = 0;

 protected:
  explicit QxBaseDocument(QxApp* context) : QxBvDocument(context) {}
  ~QxBaseDocument() override = default;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBaseDocument);
};
