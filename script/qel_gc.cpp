#include "script/qel_gc.h"

#include "script/qel_runtime.h"

QelInterpretGarbageCollectorRoot::~QelInterpretGarbageCollectorRoot() {
  while (m_first) m_first->unlink();
}

void QelInterpretGarbageCollectorRoot::mark_roots(QelInterpretRuntime& runtime) {
  for (QelInterpretGCAble* handle = m_first; handle; handle = handle->next_handle()) handle->mark_references(runtime);
}



// Out of line: a handle is often a local variable, which the root's list
// holds only until the handle's destructor unlinks it.
QelInterpretGarbageCollectorRoot* QelInterpretGCAble::owning_root() const noexcept {
  const QelInterpretGCAble* handle = this;
  if (!handle->m_previous) return nullptr;
  while (!(handle->m_previous & 1u)) handle = reinterpret_cast<const QelInterpretGCAble*>(handle->m_previous);
  return reinterpret_cast<QelInterpretGarbageCollectorRoot*>(handle->m_previous & ~uintptr_t(1));
}

void QelIGCVariant::mark_references(QelInterpretRuntime& runtime) { runtime.mark_object(referenced_object()); }
