#pragma once
// The base of the comparison documents whose sources are files loaded whole
// (the text, image and equality-test documents). The concrete document
// forgets its sources and its work, recomputes its differences and tells
// whether new options need a new comparison; this class reloads, once for
// all of them, the sources whose files changed and takes new options.
#include <cstdint>

#include "documents/doc_bivane_document.h"

class QxBivaneFileBasedDocument : public QxBivaneDocument {
 public:
  // --- left to the concrete documents ---
  // Forgets every loaded source.
  virtual void unload_sources() = 0;
  // Drops the current work: history, merged result, computed differences.
  virtual void discard_work() = 0;
  // compute_differences with the coordinators told.
  virtual QelSavedError recompute_differences(VqUserInterface* ui) { return compute_differences(ui, true); }
  // Computes the differences of the loaded sources.
  virtual QelSavedError compute_differences(VqUserInterface* ui, bool tell_coordinators) = 0;
  // Whether taking the new options needs the differences computed again.
  virtual bool options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                                      const SQxBivaneAllDocumentsOptions& current) = 0;
  virtual bool is_source_loaded(int32_t slot) const = 0;
  // Forgets one loaded source.
  virtual void unload_source(int32_t slot) = 0;

  // Reloads the sources that changed (find_changed_sources): nothing when
  // none did; otherwise, once the user may give up the current work (the
  // closing question, query only), the changed sources are unloaded, the
  // work discarded and the document refreshed (reload_after_options_change).
  QelSavedError reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui) override;
  // Whether the new options would cost the document its work (a modified
  // document of an editable kind that shows resolution actions, when the
  // options need a new comparison); the work is named "resolutions actions".
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions* options, QelDescStr& description) override;

  // The slots to reload. Without the check flag every slot; with it the
  // given slot (5: slots 0 to 3) whose cached source changed: the output
  // never does, a slot without URL neither, a source not loaded or whose
  // item is gone does, else its modification date or size tells. The first
  // failure is the result.
  QelSavedError find_changed_sources(bool check, int32_t slot, VqUserInterface* ui, bool changed[QX_SOURCE_SLOTS],
                                     bool& any_changed);
  // Each flagged slot's source unloaded, its cached preparation (converted
  // output and local copy, stream, metadata) reset, and the connection of
  // its URL's file system dropped.
  void unload_changed_sources(const bool changed[QX_SOURCE_SLOTS]);
  // Takes new all-documents options: nothing when they equal the current
  // ones. A change that needs a new comparison discards the work first and,
  // after the copy (deep or shallow), reloads the sources when the loading
  // converters changed, else recomputes (both only with the recompute
  // flag). Then event 2008 goes straight to the watchers and the
  // options-changed event (options_changed) through on_watched_event with
  // the keep-state flag.
  QelSavedError apply_options_and_refresh(SQxBivaneAllDocumentsOptions* options, VqUserInterface* ui,
                                          bool recompute, bool keep_state, bool deep_copy);

 protected:
  explicit QxBivaneFileBasedDocument(QxApp* context) : QxBivaneDocument(context) {}
  ~QxBivaneFileBasedDocument() override = default;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneFileBasedDocument);
};
