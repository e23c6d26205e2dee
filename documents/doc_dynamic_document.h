#pragma once
// The base of the binary document: its sources are not loaded by itself.
// Each source slot (0 left, 1 right, 2 ancestor; none for the output) is
// shown by a sub-document of the class the document type names, which the
// dynamic document creates, watches and addresses for every per-source
// operation. It also tells its watchers when its background comparison has
// settled (event 2011).
#include <cstdint>
#include <memory>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_composite_document.h"
#include "foundation/concurrency/qel_watched.h"

class QxBivaneDynamicFileBasedDocument : public QxBivaneDocument {
 public:
  // The state the binary document's own state record derives from.
  struct SDynamicDocState {
    SDynamicDocState();
    // The watchers are detached before the sub-documents are released.
    virtual ~SDynamicDocState();
    SDynamicDocState(const SDynamicDocState&) = delete;
    SDynamicDocState& operator=(const SDynamicDocState&) = delete;

    // Both arrays get four entries in initialise (slot 3 stays empty).
    void size_arrays();
    uint32_t sub_document_count() const noexcept { return static_cast<uint32_t>(sub_documents.size()); }
    QxGuiCompositeDocument* sub_document(int32_t slot) const;

    std::vector<QelSmartPtr<QxGuiCompositeDocument>> sub_documents;
    // One per slot: the slot index in its owner word, the receiver of the
    // sub-document's events as its watcher.
    std::unique_ptr<QelWatcher<QxGuiCompositeDocument>[]> watchers;
    std::unique_ptr<SFullDocOptions> full_options;
    uint8_t stabilized_once = 0;
    uint8_t stable = 0;
  };

  // --- the dynamic document's own operations ---
  virtual QelSavedError recompute_differences(VqUserInterface* ui) { return compute_differences(ui, true); }
  virtual QelSavedError compute_differences(VqUserInterface* ui, bool tell_coordinators) = 0;
  // The receiver of the sub-documents' events; none here.
  virtual IQelWatcher* get_sub_document_receiver() { return nullptr; }
  // After the source of a slot changed; nothing here.
  virtual void on_source_replaced(int32_t /*slot*/) {}
  // After the sub-document of a slot was created; nothing here.
  virtual void on_sub_document_attached(int32_t /*slot*/) {}
  virtual bool is_comparison_stable() = 0;
  virtual SDynamicDocState& get_dynamic_state() = 0;
  virtual const SDynamicDocState& get_dynamic_state() const = 0;

  // --- the comparison document's operations ---
  // Binds the document (context, option set forced), takes the options
  // (the read-only kind of the same sources when the type cannot merge),
  // then creates the sub-documents of slots 0 to 2 by the type's
  // sub-document class, each watched by the slot's watcher, and lets each
  // open its source (the outcome is the sub-document's to report).
  // QEL_ERR_INCONSISTENT when the type names no sub-document class that
  // makes one.
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                           uint32_t context_word, uint32_t flags, VqUserInterface* ui) override;
  // The slot's sub-document opens the new source; the reopened event
  // carries the options as they were. A slot without a sub-document
  // accepts only a description without URL (else QEL_ERR_INCONSISTENT
  // "setting unexpected role's source").
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) override;
  // The sub-documents of the slot (5: all) reload; the first failure stops.
  QelSavedError reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui) override;
  // On the sub-documents of slots 0 to 2.
  void close_source_streams() override;
  // The cached information of the slot's sub-document, null without one.
  SSourceCachedInformation* get_source_cache(int32_t slot) override;
  // The slot's sub-document opens its content as the argument asks.
  QelSavedError get_content_object(int32_t slot, void* argument) override;
  using QxBivaneDocument::get_full_options;
  SFullDocOptions& get_full_options() override { return *get_dynamic_state().full_options; }
  // The sub-documents, then the comparison document's references.
  void mark_references(QelInterpretRuntime& runtime) override;

  // Tells the watchers (2011) when the comparison became stable; first_time
  // on the first time only.
  void notify_stabilization();
  // Exchanges the descriptions of two slots and the contents of their
  // sub-documents, then on_source_replaced for both.
  void swap_sub_documents(int32_t a, int32_t b);

 protected:
  explicit QxBivaneDynamicFileBasedDocument(QxApp* context) : QxBivaneDocument(context) {}
  ~QxBivaneDynamicFileBasedDocument() override = default;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneDynamicFileBasedDocument);
};
