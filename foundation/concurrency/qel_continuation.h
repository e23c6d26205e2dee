#pragma once
// Continuations: a long native operation written as a function that may
// return while background work it started is still running, and is called
// again to resume where it stopped. The operation numbers its stages and
// asks, on each call, whether a stage is new, being resumed or already
// behind it; runnables started in a stage are attached to the continuation,
// and the caller waits for them before it calls the operation again:
//
//   QelContinuation* continuation = nullptr;   // the operation creates it
//   int32_t code = operation(continuation);
//   while (code < QEL_ERR_FIRST && QelContinuation::wait(continuation, breaker, code))
//     code = operation(continuation);
//   if (continuation) continuation->release();
//
// Only the driving thread touches a continuation; its count is atomic.
// Operations that keep state of their own derive from it.
#include <cstdint>

#include <wx/object.h>

#include "foundation/core/qel_list.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/concurrency/qel_runnable.h"

class QelContinuation : public wxObject {
 public:
  // The stage of a continuation with nothing pending.
  static constexpr int32_t no_stage = -1;

  // Count 0: the first holder adds the first reference.
  QelContinuation() = default;

  virtual void add_reference() { m_refs.add(); }
  // Deletes the continuation with its last reference: true then.
  virtual bool release() { return m_refs.release_owner(this); }
  // True when the current stage is below the stage.
  virtual bool is_before(int32_t stage) const { return m_stage < stage; }
  // The first result code of QEL_ERR_FIRST or more among the pending jobs
  // of the innermost continuation, in the order they were added; else 0.
  virtual int32_t collect_results() const;

  // Enters a stage. The current stage again (being resumed): the result of
  // collect_results, first_time false. A later stage: the continuation
  // moves to it, releases its nested continuation and drops its pending
  // jobs; first_time true, result 0. An earlier stage (done already):
  // first_time false, result 0.
  int32_t enter_stage(int32_t stage, bool& first_time);
  // Nothing pending any more: the stage becomes no_stage, the nested
  // continuation is released and the pending jobs dropped.
  void reset();

  // Attaches a job started in the current stage.
  void add_job(const QelSmartPtr<QelRunnable>& job) { m_jobs.push_back(job); }
  // Makes the continuation of a sub-operation the nested one (a reference
  // is taken; the previous one is released). Null clears it.
  void set_nested(QelContinuation* nested);
  QelContinuation* nested() const noexcept { return m_nested; }
  // The continuation whose jobs count: the last one the nested pointers
  // lead to.
  const QelContinuation& innermost() const noexcept;
  int32_t stage() const noexcept { return m_stage; }
  int32_t reference_count() const noexcept { return m_refs.load(); }
  const CQELList<QelSmartPtr<QelRunnable>>& jobs() const noexcept { return m_jobs; }

  // True when every pending job of the innermost continuation has ended.
  bool is_done() const;
  // True for no continuation, or one at no_stage.
  static bool is_idle(const QelContinuation* continuation) noexcept {
    return !continuation || continuation->m_stage == no_stage;
  }
  // False at once with result 0 for an idle continuation. Otherwise polls
  // every millisecond until is_done: true then. When the breaker says stop,
  // the thread's last error description is cleared, the result becomes
  // QEL_ERR_CANCELED and the answer is false. Without a breaker it waits
  // until the jobs are done.
  [[nodiscard]] static bool wait(const QelContinuation* continuation, QelRunnableBreaker* breaker, int32_t& result);

 protected:
  ~QelContinuation() override;

 private:
  template <Qel::RefForm, int32_t>
  friend class Qel::RefCount;

  Qel::RefCount<Qel::RefForm::atomic, 0> m_refs;
  int32_t m_stage = no_stage;
  QelContinuation* m_nested = nullptr;
  CQELList<QelSmartPtr<QelRunnable>> m_jobs;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QelContinuation);
};
