// The comparison task: the documents of one comparison made, loaded and
// compared on a pool thread, the end event posted on every way out.
#include "documents/doc_comparison_task.h"

#include <exception>
#include <new>

#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_script_interface.h"
#include "documents/doc_sources_cache.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"

namespace {

// Decides which list entry find_document answers with; of two equal activities the first wins.
bool same_activity(const QxBivaneDocumentSActivity& a, const QxBivaneDocumentSActivity& b) {
  return a.mode == b.mode && a.format == b.format && a.as_sub_document == b.as_sub_document;
}

}  // namespace

QxBivaneComparisonTask::QxBivaneComparisonTask() {
  // This answer doubles as the task's stop flag: it has to start true, and request_stop turns it
  // false.
  m_silent.set_keep_going(true);
  m_silent.set_logging_enabled(true);
  m_silent.set_yield_on_keep_going(true);
}

// Runs before the members are destroyed, so the watchers are let go while the documents and the
// result still exist.
QxBivaneComparisonTask::~QxBivaneComparisonTask() { QelWatched::release_watchers(); }

void QxBivaneComparisonTask::init(QxApp* context, const QxBivaneDocumentSOptions& options,
                                  const SQxBivaneAllDocumentsOptions* all_options,
                                  const int32_t status[QX_SOURCE_SLOTS], const ActivityList& activities,
                                  const QelDescStr& label) {
  m_full.options = options;
  // full_options exposes this very record, so a caller may pass it back in; copying it onto itself
  // is skipped.
  if (all_options && all_options != m_full.all_documents_options()) *m_full.all_documents_options() = *all_options;
  m_context = context;
  m_label = label;
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) m_status[slot] = status ? status[slot] : 5;
  if (&activities != &m_activities) m_activities = activities;
}

// Keeps m_documents parallel to m_activities, entry by entry, which find_document relies on. Only
// the most recently made document is considered for reuse, so the order of the activities matters.
void QxBivaneComparisonTask::perform_activities() {
  // One cache of the sources for every document of this run.
  SSourceCachedInformation cache[QX_SOURCE_SLOTS];
  QelSmartPtr<QxBivaneDocument> current;
  for (const QxBivaneDocumentSActivity& activity : m_activities) {
    if (current) {
      // The question gets a copy, so the list's own entry stays as given for later comparison in
      // find_document.
      QxBivaneDocumentSActivity asked = activity;
      if (current->choose_document_type(asked, this, cache) == current->get_document_type()) {
        m_documents.push_back(current);
        continue;
      }
    }
    // Each newly opened document overwrites m_result, which therefore ends as the outcome of the
    // last one opened or as the error that stopped the loop.
    m_result = qx_document_status([&]() -> QelSavedError {
      QelSmartPtr<QxBivaneDocument> made;
      made.attach(m_context->find_or_open_document(m_full.options, activity, false, false, this,
                                                   m_full.all_documents_options(), cache));
      current = made;
      // Listed before the null test and before loading, so a failed activity still takes its place
      // in the list.
      m_documents.push_back(current);
      if (!current) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no document for the activity")));
      const QelSavedError compared = current->load_and_compare(this);
      if (qel_is_error(compared.code())) return compared;
      QelDataSet statistics;
      const QelSavedError computed = current->compute_statistics(statistics, this);
      // Overwritten by each activity whose comparison succeeded; kUnknown does not count as a
      // refusal.
      m_source_refused = QxComparisonStatistics::has_load_error(statistics) == QxComparisonStatistics::kYes;
      return computed;
    });
    if (qel_is_error(m_result.code())) break;
  }
}

void QxBivaneComparisonTask::run(bool, bool& more, QelRunnableBreaker*) {
  // The whole work is done in one call. The step flag and the breaker are not used; a stop arrives
  // through request_stop.
  more = false;
  set_started();
  {
    // Scripts that the driven code runs on this thread ask the task.
    const QxScriptInterfaceRedirection redirection(m_context, this);
    try {
      const QelSavedError escaped = qx_document_status([&] {
        // An empty activity list needs no application, as the loop then never touches m_context.
        if (!m_context && !m_activities.is_empty())
          throw QelError(QEL_ERR_BAD_STATE, QEL_STR(u"a comparison task without application"));
        perform_activities();
        // A cancel alone does not reach the hook, but a source that failed to load does, even when
        // the result code is no error.
        if ((qel_is_error(m_result.code()) && m_result.code() != QEL_ERR_CANCELED) || m_source_refused)
          on_activities_failed();
      });
      // Copied only when something was raised; otherwise it would wipe the result that
      // perform_activities or the hook has set.
      if (escaped.code() != QEL_OK) m_result = escaped;
    } catch (...) {  // the pool thread's boundary: nothing may leave the task
      m_result = QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"unexpected exception in a comparison task")));
    }
  }
  // The script redirection has ended with its block, and the ended flag is set before the event
  // goes out, so a receiver finds the task already ended.
  signal_end();
  post_end_event();
}

void QxBivaneComparisonTask::post_end_event() {
  QelRunnableHandler* handler = m_context ? m_context->get_runnable_handler() : nullptr;
  if (!handler) return;
  // This runs outside the catch-all in run, so an allocation failure has to be stopped here.
  try {
    handler->submit(QelSmartPtr<QelRunnable>(new QelWatchedEventRunnable(this, new QelRunnableEvent)));
  } catch (const std::bad_alloc&) {
    // Nothing more can be done without memory; the ended flag still tells.
  }
}

void QxBivaneComparisonTask::release_documents() { m_documents.clear(); }

// Lists the document once per activity, so three activities give three entries and find_document
// answers with it for each of them.
void QxBivaneComparisonTask::replace_outcome(const QelSavedError& result, const QelSmartPtr<QxBivaneDocument>& document) {
  m_documents.clear();
  for (uint32_t i = 0; i < m_activities.count(); ++i) m_documents.push_back(document);
  m_result = result;
}

QelSmartPtr<QxBivaneDocument> QxBivaneComparisonTask::find_document(const QxBivaneDocumentSActivity& activity) const {
  auto document = m_documents.begin();
  for (const QxBivaneDocumentSActivity& each : m_activities) {
    // The document list is shorter than the activities when an error ended the loop early.
    if (document == m_documents.end()) break;
    if (same_activity(each, activity)) return *document;
    ++document;
  }
  return QelSmartPtr<QxBivaneDocument>();
}
