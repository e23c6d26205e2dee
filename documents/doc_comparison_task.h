#pragma once
// The background work of one comparison without any window: a runnable of
// the application's thread pool that creates, loads and compares the
// documents of a list of activities, then posts the runnable event (code
// 50) that its watchers receive on the GUI thread. The folder comparison
// derives its per-item task from it.
//
// The task is its own silent user interface: every question, message and
// progress call of the code it drives comes to it, and scripts run by that
// code see it too. Stopping the task turns its keep-going answer false, so
// that the work ends at its next query with QEL_ERR_CANCELED.
//
// The end event is posted on every way out of run, also when the work
// raised something else than a QelError (stored as QEL_ERR_NO_MEMORY for an
// allocation failure, QEL_ERR_INCONSISTENT otherwise): a scheduler that
// waits for it would wait for ever.
#include <cstdint>

#include "documents/doc_options.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_user_interface.h"

class QxApp;
class QxBivaneDocument;
class SQxBivaneAllDocumentsOptions;

class QxBivaneComparisonTask : public QelSingleCounted<QelWatchedRunnable>, public VqUserInterface {
 public:
  using ActivityList = CQELList<QxBivaneDocumentSActivity>;
  using DocumentList = CQELList<QelSmartPtr<QxBivaneDocument>>;

  // Keep going, logging and yielding on keep-going on; an empty label and
  // lists, the four status values 5, the result 0.
  QxBivaneComparisonTask();
  // Stops being watched; the documents of the list are released.
  ~QxBivaneComparisonTask() override;

  // Called once before the task is submitted: the document options, a deep
  // copy of the all-documents options (none: the defaults), the four
  // status values, the activities and the label.
  void init(QxApp* context, const QxBivaneDocumentSOptions& options, const SQxBivaneAllDocumentsOptions* all_options,
            const int32_t status[QX_SOURCE_SLOTS], const ActivityList& activities, const QelDescStr& label);

  // The activities in order on the calling thread (a pool worker): a
  // document the previous activity's document would serve again is listed
  // again without another load; otherwise the application finds or opens
  // one (no reuse, not registered), which is loaded, compared and asked
  // for its statistics. The first code from QEL_ERR_FIRST up stops the
  // loop. more is set false.
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  // The task's keep-going answer becomes false.
  void request_stop() override { m_silent.set_keep_going(false); }

  // --- the silent interface: the base's answers, and the silent
  // interface's keep-going, logging and work brackets ---
  bool keep_going() override { return m_silent.keep_going(); }
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) override {
    m_silent.log_text(level, message, context, time);
  }
  bool is_logging_enabled() const noexcept override { return m_silent.is_logging_enabled(); }
  void begin_work(int32_t) override {}
  void end_work() override {}
  wxWindow* get_parent_window() override { return nullptr; }
  IQxMainFrame* get_frame() override { return nullptr; }
  VqNoUserInterface& silent() noexcept { return m_silent; }
  // The application's runnable handler hands the task to the pool.
  bool runs_on_worker() override { return true; }
  QelError get_result() override { return QelError(m_result); }

  // The document of the first activity equal to the given one (mode,
  // format and sub-document flag), with a reference; none when no activity
  // matches or its document was never made.
  QelSmartPtr<QxBivaneDocument> find_document(const QxBivaneDocumentSActivity& activity) const;

  // --- for the receiver ---
  const DocumentList& documents() const noexcept { return m_documents; }
  // The documents let go once their results were taken (after the end
  // event: the run no longer touches the list), so that an ended task
  // still held somewhere holds no document.
  void release_documents();
  const QelSavedError& result() const noexcept { return m_result; }
  int32_t status(int32_t slot) const { return slot >= 0 && slot < QX_SOURCE_SLOTS ? m_status[slot] : 5; }
  const QelDescStr& label() const noexcept { return m_label; }
  const ActivityList& activities() const noexcept { return m_activities; }
  QxBivaneDocumentSFullDocOptions& full_options() noexcept { return m_full; }

 protected:
  // On the pool thread after activities that failed (not by a stop) or
  // whose last document could not load a source, before the end is told:
  // a derived task may still find what it can of its sources, replacing
  // the result and the documents. A QelError it raises becomes the result.
  virtual void on_activities_failed() {}
  QxApp* application() const noexcept { return m_context; }
  // The result and the documents, in the activities' order.
  void replace_outcome(const QelSavedError& result, const QelSmartPtr<QxBivaneDocument>& document);

 private:
  // The loop of run, whose exceptions run turns into the result.
  void perform_activities();
  // Posts the end event through the application's runnable handler.
  void post_end_event();

  VqNoUserInterface m_silent;
  QxApp* m_context = nullptr;
  QelDescStr m_label;
  DocumentList m_documents;
  int32_t m_status[QX_SOURCE_SLOTS] = {5, 5, 5, 5};
  QxBivaneDocumentSFullDocOptions m_full;
  ActivityList m_activities;
  QelSavedError m_result;
  bool m_source_refused = false;
};
