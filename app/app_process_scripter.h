#pragma once
// The scripts' processes and waits: "System.Process" with its function
// launch(command, options), and "System.Synchronization" with
// Waitable.wait(waitable or Array of them) and sleep(milliseconds).
//
// A process object is a waitable whose task is its own waiter; its child
// runs asynchronously, and the first finished test after the child ended
// completes it: the texts collected for string redirections go into the
// redirections object, URL redirections are written out and closed, and
// the options object gets "exit_code". The options object and the
// redirections object live as long as the process object does.
#include <cstdint>

#include "app/app_process.h"
#include "foundation/core/qel_ref_count.h"
#include "script/qel_scriptable.h"
#include "vfs/vfs_object_model.h"

class QelInterpreterInstance;
class SEncodingProperties;

// An object scripts can wait for: it holds the task waited for.
class VqWaitableObjectScripter : public QelPrototypedScriptableObject {
 public:
  VqWaitableObjectScripter() = default;
  ~VqWaitableObjectScripter() override;

  QelDescStr get_class_name() const override;
  // Read-only: nothing is stored.
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  // "is_running", not enumerable: listed with include_hidden only.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  // System.Synchronization.Waitable.wait(waitable or Array of them): the
  // first whose task finishes, in array order, taken out of an Array by
  // its splice; 1004 when the wait is cancelled.
  static int32_t wait(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                      QelVariant& result, int32_t member_id, bool construct);
  // Waitable.prototype.cancel: the task's stop request.
  static int32_t cancel(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                        QelVariant& result, int32_t member_id, bool construct);

  QelRunnable* task() const noexcept { return m_task.get(); }
  void set_task(const QelSmartPtr<QelRunnable>& task) { m_task = task; }
  // Started and not finished.
  bool is_running();

 protected:
  QelSmartPtr<QelRunnable> m_task;

  wxDECLARE_ABSTRACT_CLASS(VqWaitableObjectScripter);
};

class QxProcessScripter : public VqWaitableObjectScripter, public QxRedirectedProcessHolder {
 public:
  // The task of a process object: finished when the process object is.
  class WaiterTask;

  // Adopted by the instance's runtime with the prototype of "System.Process".
  explicit QxProcessScripter(QelInterpreterInstance& instance);
  // Detaches and kills a running child, empties the streams and closes the
  // redirection files.
  ~QxProcessScripter() override;

  // System.Process.launch(command, options): the process object when
  // asynchronous, else undefined once the child has ended.
  static int32_t run(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id, bool construct);
  // The runnable's run stays the holder's launch.
  using QxRedirectedProcessHolder::run;

  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  // Also the options and redirections objects.
  void mark_references(QelInterpretRuntime& runtime) override;
  // Adoption takes a reference on the runnable part, collection gives it
  // back (and drops the waiter task, which holds the object too).
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  // The counting of the runnable part.
  using QelRunnable::add_reference;
  using QelRunnable::release;
  void add_reference(int) override { m_references.add(); }
  bool release(int) override;
  int32_t reference_count(int) override { return m_references.load(); }

  // Completes the object the first time the child is found ended: the
  // redirections and exit_code written. True once completed.
  bool is_finished() override;

  // Reads the options' "redirections" and prepares "input", "output",
  // "error" in that order; the first failure (raised on the stack).
  int32_t prepare_redirections(int32_t& code, QelInterpretStack& stack);
  // The options object (null: none).
  void set_options(QelScriptableObject* options) noexcept { m_options = options; }
  bool completed() const noexcept { return m_completed; }

 private:
  // The encoding record "<key>_encoding_properties" of the redirections
  // (the default one when absent or undefined; the ANSI code page for an
  // unspecified encoding). TypeError "expected an EncodingProperties object
  // for $0" otherwise.
  int32_t read_encoding_properties(int32_t& code, QelInterpretStack& stack, int32_t direction,
                                   SEncodingProperties& out);
  int32_t prepare_redirection(int32_t& code, QelInterpretStack& stack, int32_t direction);
  void finish_redirection(QelInterpretStack& stack, int32_t direction);
  QelByteStream& bytes_of(int32_t direction);

  QelInterpreterInstance* m_instance;
  QelScriptableObject* m_options = nullptr;
  QelScriptableObject* m_redirections = nullptr;
  QelSmartPtr<IQxDCFileStream> m_files[3];
  bool m_string_redirection[3] = {false, false, false};
  bool m_completed = false;
  bool m_attached = false;
  Qel::RefCount<Qel::RefForm::atomic, 0> m_references;

  wxDECLARE_ABSTRACT_CLASS(QxProcessScripter);
};

// Binds the member tables, then registers on the global System the classes
// "System.Process" and "System.Synchronization.Waitable" (with cancel) and
// the objects System.Process (launch) and System.Synchronization (Waitable
// with wait, and sleep). Without an ordinary System object nothing is
// registered and the read's code is the result.
int32_t register_process_classes(QelInterpreterInstance& instance);
