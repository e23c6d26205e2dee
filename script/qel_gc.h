#pragma once
// Collector roots and root handles of the script runtime. Script objects are
// owned by the runtime's mark-and-sweep collector; native code keeps values
// alive by linking handles (QelIGCVariant) into a root's list.
#include <cstdint>

#include "script/qel_scriptable.h"

class QelInterpretGCAble;

// What the collector starts from; it heads an intrusive list of handles.
class QelInterpretGarbageCollectorRoot : public QelInterpretGarbageCollectable {
 public:
  QelInterpretGarbageCollectorRoot() = default;
  QelInterpretGarbageCollectorRoot(const QelInterpretGarbageCollectorRoot&) = delete;
  QelInterpretGarbageCollectorRoot& operator=(const QelInterpretGarbageCollectorRoot&) = delete;
  // Unlinks the handles still in the list (they stay alive, unlinked).
  ~QelInterpretGarbageCollectorRoot() override;

  // Marks through every handle of the list.
  virtual void mark_roots(QelInterpretRuntime& runtime);
  void mark_references(QelInterpretRuntime& runtime) override { mark_roots(runtime); }

  QelInterpretGCAble* first_handle() const noexcept { return m_first; }

 private:
  friend class QelInterpretGCAble;
  QelInterpretGCAble* m_first = nullptr;
};

// A root handle: linked into exactly one root's list, or unlinked.
class QelInterpretGCAble : public QelInterpretGarbageCollectable {
 public:
  QelInterpretGCAble() noexcept = default;
  explicit QelInterpretGCAble(QelInterpretGarbageCollectorRoot& root) noexcept { link(root); }
  QelInterpretGCAble(const QelInterpretGCAble&) = delete;
  QelInterpretGCAble& operator=(const QelInterpretGCAble&) = delete;
  ~QelInterpretGCAble() override { unlink(); }

  // Links the handle first in the root's list (unlinking it first).
  void link(QelInterpretGarbageCollectorRoot& root) noexcept;
  void unlink() noexcept;
  bool is_linked() const noexcept { return m_previous != 0; }
  QelInterpretGCAble* next_handle() const noexcept { return m_next; }
  // The root whose list holds the handle (walks to the head), or null.
  QelInterpretGarbageCollectorRoot* owning_root() const noexcept;

  void mark_references(QelInterpretRuntime&) override {}

 private:
  // The previous handle, or the owning root with bit 0 set when first.
  uintptr_t m_previous = 0;
  QelInterpretGCAble* m_next = nullptr;
};

// A handle on the stack is linked into a longer-lived root and unlinked by
// its destructor; GCC's dangling-pointer check sees only the link.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
inline void QelInterpretGCAble::link(QelInterpretGarbageCollectorRoot& root) noexcept {
  unlink();
  m_next = root.m_first;
  if (m_next) m_next->m_previous = reinterpret_cast<uintptr_t>(this);
  m_previous = reinterpret_cast<uintptr_t>(&root) | 1u;
  root.m_first = this;
}
#pragma GCC diagnostic pop

inline void QelInterpretGCAble::unlink() noexcept {
  if (!m_previous) return;
  if (m_previous & 1u)
    reinterpret_cast<QelInterpretGarbageCollectorRoot*>(m_previous & ~uintptr_t(1))->m_first = m_next;
  else
    reinterpret_cast<QelInterpretGCAble*>(m_previous)->m_next = m_next;
  if (m_next) m_next->m_previous = m_previous;
  m_previous = 0;
  m_next = nullptr;
}

// A value kept alive by the collector for a native holder.
class QelIGCVariant : public QelInterpretGCAble, public QelVariant {
 public:
  QelIGCVariant() noexcept = default;
  explicit QelIGCVariant(QelInterpretGarbageCollectorRoot& root) noexcept : QelInterpretGCAble(root) {}
  QelIGCVariant(QelInterpretGarbageCollectorRoot& root, const QelVariant& value)
      : QelInterpretGCAble(root), QelVariant(value) {}
  QelIGCVariant(const QelIGCVariant&) = delete;
  QelIGCVariant& operator=(const QelIGCVariant& other) {
    QelVariant::operator=(other);
    return *this;
  }
  QelIGCVariant& operator=(const QelVariant& other) {
    QelVariant::operator=(other);
    return *this;
  }
  void assign(const QelVariant& value) { QelVariant::operator=(value); }

  void mark_references(QelInterpretRuntime& runtime) override;
};

// The completion of a try handler: value, kind (0 none, 1 jump, 2 return,
// 3 throw) and jump target (-1 none).
class QelESVariant : public QelIGCVariant {
 public:
  static constexpr int32_t kind_normal = 0;
  static constexpr int32_t kind_jump = 1;
  static constexpr int32_t kind_return = 2;
  static constexpr int32_t kind_throw = 3;

  QelESVariant() noexcept = default;
  explicit QelESVariant(QelInterpretGarbageCollectorRoot& root) noexcept : QelIGCVariant(root) {}
  QelESVariant(const QelESVariant&) = delete;
  QelESVariant& operator=(const QelESVariant&) = delete;

  // Value empty, kind 0, target -1.
  void clear_completion() noexcept {
    clear();
    kind = kind_normal;
    target = -1;
  }

  int32_t kind = kind_normal;
  int32_t target = -1;
};
